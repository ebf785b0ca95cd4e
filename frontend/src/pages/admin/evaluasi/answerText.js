// Stored answers and keys as plain text for staff tables: JSON text is read
// (a list joined with ", ", any other value as text), unreadable text stays
// as it is, and an empty value is "-". The result is shown as text, never as
// HTML: it holds what students typed.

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
