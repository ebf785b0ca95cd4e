// Answer values of the exam page and the result pages, by question type.

export const TYPE_LABELS = {
  pg: 'Pilihan Ganda',
  pgk: 'PG Kompleks',
  essay: 'Essay',
  isian: 'Isian Singkat',
  benar: 'Benar/Salah',
  matriks: 'Matriks',
  menjodohkan: 'Menjodohkan',
}

export function typeLabel(code) {
  return TYPE_LABELS[code] || code
}

const blank = (v) => v === null || v === undefined || v === ''

// Whether the student has given this answer: a list counts when not empty,
// a matrix answer (a list of lists) only when some row holds a choice.
export function isAnswered(value) {
  if (blank(value)) return false
  if (!Array.isArray(value)) return true
  if (value.length === 0) return false
  if (Array.isArray(value[0])) return value.flat(Infinity).some((v) => !blank(v))
  return true
}

// Stored single-value answers ("pg", "isian") come back wrapped in a list of
// one; the page works with the plain value.
const SINGLE_VALUE_TYPES = new Set(['pg', 'isian', 'benar'])
export function unwrapAnswer(type, value) {
  if (SINGLE_VALUE_TYPES.has(type) && Array.isArray(value) && value.length === 1) return value[0]
  return value
}

// Working copy of a stored answer: a missing or empty value is null.
export function workingValue(value) {
  return blank(value) ? null : value
}

// Options of a choice question in the order shown, each with its letter:
// the delivered order lettered by position, else the option keys lettered
// by themselves.
export function choiceOptions(question) {
  const order = question.opsi_order
  if (Array.isArray(order)) {
    return order.map((o, i) => ({ key: o.key, html: o.value, letter: String.fromCharCode(65 + i) }))
  }
  const opsi = question.opsi && typeof question.opsi === 'object' ? question.opsi : {}
  return Object.keys(opsi).map((k) => ({ key: k, html: opsi[k], letter: k.toUpperCase() }))
}

export function sameValue(a, b) {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null)
}

export function cloneValue(v) {
  return v === undefined ? null : JSON.parse(JSON.stringify(v))
}
