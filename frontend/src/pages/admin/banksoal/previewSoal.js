// Reading a question's options and keys for the printed preview: values
// may arrive as JSON text; unreadable options count as none, unreadable keys
// as an empty list.

function parsed(value) {
  if (typeof value !== 'string') return value
  try {
    return JSON.parse(value)
  } catch {
    return undefined
  }
}

export function opsiOf(soal) {
  const v = parsed(soal.opsi)
  return v && typeof v === 'object' && !Array.isArray(v) ? v : null
}

export function kunciOf(soal) {
  const v = parsed(soal.kunci_jawaban)
  if (Array.isArray(v)) return v
  return typeof v === 'string' && v !== '' ? [v] : []
}

const stripTags = (html) => String(html ?? '').replace(/<[^>]*>/g, '')

// Options of a choice question in their order, with the key ones marked,
// and whether they need a whole line each.
export function choiceOptions(soal) {
  const opsi = opsiOf(soal) || {}
  const keys = new Set(kunciOf(soal).map((k) => String(k).toLowerCase()))
  const options = Object.entries(opsi).map(([key, html]) => ({
    key,
    html: String(html ?? ''),
    isKey: keys.has(key.toLowerCase()),
  }))
  const oneColumn = options.some((o) => /<img[\s>]/i.test(o.html) || stripTags(o.html).length > 40)
  return { options, oneColumn }
}

const list = (v) => (Array.isArray(v) ? v : [])

export function matrixOf(soal) {
  const opsi = opsiOf(soal) || {}
  const statementColumns = list(opsi.kolom_pernyataan).length ? list(opsi.kolom_pernyataan) : ['Pernyataan']
  const answerColumns = list(opsi.kolom_jawaban).map(String)
  const kunci = kunciOf(soal)
  const rows = list(opsi.baris).map((row, r) => {
    const cells = list(row?.pernyataan)
    const rowKey = kunci[r]
    const keys = new Set((Array.isArray(rowKey) ? rowKey : rowKey == null ? [] : [rowKey]).map(String))
    return {
      cells: statementColumns.map((_, i) => String(cells[i] ?? '')),
      boxes: answerColumns.map((label) => keys.has(label)),
    }
  })
  return { statementColumns: statementColumns.map(String), answerColumns, rows }
}

export function matchingOf(soal) {
  const opsi = opsiOf(soal) || {}
  const kunci = kunciOf(soal)
  return {
    statements: list(opsi.pernyataan).map((text, i) => ({ text: String(text ?? ''), key: kunci[i] == null || kunci[i] === '' ? '?' : String(kunci[i]) })),
    choices: list(opsi.pilihan).map((text, i) => ({ letter: String.fromCharCode(65 + i), text: String(text ?? '') })),
  }
}
