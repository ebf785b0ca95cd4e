// Stored answers and keys as plain text for staff tables: JSON text is read
// (a list joined with ", ", any other value as text), unreadable text stays
// as it is, and an empty value is "-". The result is shown as text, never as
// HTML: it holds what students typed. Matching entries are the choices' rich
// text, which the answer table renders as such.

function readJson(value) {
  if (typeof value !== 'string') return value
  try {
    return JSON.parse(value)
  } catch {
    return value
  }
}

const part = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? JSON.stringify(v) : String(v ?? ''))

export function answerText(value) {
  const v = readJson(value)
  let text
  if (Array.isArray(v)) text = v.map(part).join(', ')
  else if (v !== null && typeof v === 'object') text = JSON.stringify(v)
  else text = v === null || v === undefined ? '' : String(v)
  return text === '' ? '-' : text
}

// The entries of a stored matching answer or key, one text per statement
// ("" when unpaired); null when the value is no list.
export function matchingEntries(value) {
  const v = readJson(value)
  if (!Array.isArray(v)) return null
  return v.map((e) => (e === null || e === undefined ? '' : part(e)))
}
