// The question editor's state: reading a stored question into it, the
// checks before a save and the body sent.
import { opsiOf, kunciOf } from './previewSoal'
import { plainText, hasImage } from '@/lib/richText'

export const TYPES = [
  { code: 'pg', label: 'Pilihan Ganda', quota: 'soal_pg' },
  { code: 'pgk', label: 'PG Kompleks', quota: 'soal_pgk' },
  { code: 'essay', label: 'Essay', quota: 'soal_essay' },
  { code: 'isian', label: 'Isian', quota: 'soal_isian' },
  { code: 'matriks', label: 'Matriks', quota: 'soal_matriks' },
  { code: 'menjodohkan', label: 'Menjodohkan', quota: 'soal_menjodohkan' },
]

// Types with a quota above 0; only "pg" when the bank offers none.
export function offeredTypes(bank) {
  const list = bank ? TYPES.filter((t) => Number(bank[t.quota]) > 0) : []
  return list.length ? list : [TYPES[0]]
}

export const MAX_OPTIONS = 10
export const MIN_OPTIONS = 2
const LETTERS = 'abcdefghij'
export const PARTIAL_TYPES = ['pgk', 'matriks', 'menjodohkan']

// The n-th option's key (0 based), in the case of the keys already there:
// questions imported from Word carry upper-case keys, which stored answers
// refer to, so they are never renamed.
export function nextOptionKey(keys) {
  const letter = LETTERS[keys.length] || ''
  const upper = keys.length > 0 && keys.every((k) => k === k.toUpperCase() && k !== k.toLowerCase())
  return upper ? letter.toUpperCase() : letter
}

export const defaultOptions = () => ({ a: '', b: '', c: '', d: '', e: '' })
export const defaultGrid = (rows = 1) => ({
  statementColumns: ['Pernyataan'],
  answerColumns: ['Benar', 'Salah'],
  inputType: 'radio',
  rows: Array.from({ length: rows }, () => ({ cells: [''], answers: [] })),
})
export const defaultMatching = () => ({ statements: ['', ''], choices: ['', '', ''], keys: ['', ''] })

export function emptyForm() {
  return {
    tipe_soal: 'pg',
    pertanyaan: '',
    bobot: 1,
    parsial: false,
    opsi: defaultOptions(),
    kunci_jawaban: [],
    pembahasan: null,
    tingkat_kesulitan: 'sedang',
  }
}

const list = (v) => (Array.isArray(v) ? v : [])
const nonEmpty = (v) => v !== null && v !== undefined && v !== ''

// A stored question as editor state: {form, optionKeys, grid, matching}.
export function fromStored(soal) {
  const opsi = opsiOf(soal) || {}
  const kunci = kunciOf(soal)
  const form = {
    tipe_soal: soal.tipe_soal || 'pg',
    pertanyaan: soal.pertanyaan || '',
    bobot: Number(soal.bobot) ? Number(soal.bobot) : 1,
    parsial: !!soal.parsial,
    opsi: {},
    kunci_jawaban: kunci,
    pembahasan: nonEmpty(soal.pembahasan) ? soal.pembahasan : null,
    tingkat_kesulitan: soal.tingkat_kesulitan || 'sedang',
  }
  let optionKeys = []
  let grid = defaultGrid()
  let matching = defaultMatching()
  if (form.tipe_soal === 'matriks') {
    const rows = list(opsi.baris).map((row, r) => ({
      cells: list(row?.pernyataan).map((c) => String(c ?? '')),
      answers: list(kunci[r]).map(String),
    }))
    grid = {
      statementColumns: list(opsi.kolom_pernyataan).length ? list(opsi.kolom_pernyataan).map(String) : ['Pernyataan'],
      answerColumns: list(opsi.kolom_jawaban).length ? list(opsi.kolom_jawaban).map(String) : ['Benar', 'Salah'],
      inputType: opsi.input_type === 'checkbox' ? 'checkbox' : 'radio',
      rows: rows.length ? rows : [{ cells: [''], answers: [] }],
    }
    // A row holds one cell per statement column.
    for (const row of grid.rows) {
      while (row.cells.length < grid.statementColumns.length) row.cells.push('')
    }
    form.kunci_jawaban = []
  } else if (form.tipe_soal === 'menjodohkan') {
    const statements = list(opsi.pernyataan).map(String)
    const choices = list(opsi.pilihan).map(String)
    matching = {
      statements: statements.length ? statements : ['', ''],
      choices: choices.length ? choices : ['', '', ''],
      keys: kunci.length ? kunci.map((k) => String(k ?? '')) : [],
    }
    if (!kunci.length) matching.keys = matching.statements.map(() => '')
    form.kunci_jawaban = []
  } else {
    optionKeys = Object.keys(opsi).sort()
    form.opsi = { ...opsi }
    form.kunci_jawaban = kunci.map(String)
  }
  return { form, optionKeys, grid, matching }
}

const blank = (html) => plainText(html).trim() === ''
const blankNoImage = (html) => blank(html) && !hasImage(html)

// The first failing check's message, else null.
export function checkForm({ form, optionKeys, grid, matching }) {
  if (blank(form.pertanyaan) && !hasImage(form.pertanyaan)) return 'Pertanyaan wajib diisi'
  const t = form.tipe_soal
  if (t === 'pg' || t === 'pgk') {
    if (optionKeys.some((k) => blankNoImage(form.opsi[k]))) return 'Semua opsi jawaban wajib diisi'
    if (!form.kunci_jawaban.length) return 'Pilih minimal 1 jawaban benar'
    if (t === 'pg' && form.kunci_jawaban.length > 1) return 'Soal PG hanya boleh memiliki 1 jawaban benar'
  } else if (t === 'matriks') {
    if (grid.answerColumns.some((c) => !String(c).trim())) return 'Semua nama kolom jawaban wajib diisi'
    if (grid.statementColumns.some((c) => !String(c).trim())) return 'Semua nama kolom pernyataan wajib diisi'
    if (!grid.rows.length) return 'Minimal 1 baris pernyataan'
    for (let r = 0; r < grid.rows.length; r++) {
      const row = grid.rows[r]
      if (row.cells.some((c) => blankNoImage(c))) return `Semua pernyataan di baris ${r + 1} wajib diisi`
      if (!row.answers.length) return `Pilih jawaban di baris ${r + 1}`
    }
  } else if (t === 'menjodohkan') {
    if (matching.statements.length < 2) return 'Minimal 2 pernyataan'
    if (matching.statements.some(blankNoImage)) return 'Semua pernyataan wajib diisi'
    if (matching.choices.length < 2) return 'Minimal 2 pilihan jawaban'
    if (matching.choices.some(blankNoImage)) return 'Semua pilihan jawaban wajib diisi'
    if (matching.statements.some((_, i) => !matching.keys[i])) return 'Pilih kunci jawaban untuk setiap pernyataan'
  }
  return null
}

// The create and update body, keys in the order the server documents.
export function buildBody({ form, optionKeys, grid, matching }) {
  const t = form.tipe_soal
  let opsi = null
  let kunci = []
  if (t === 'pg' || t === 'pgk') {
    opsi = {}
    for (const k of optionKeys) opsi[k] = form.opsi[k] ?? ''
    kunci = [...form.kunci_jawaban]
  } else if (t === 'isian') {
    kunci = [...form.kunci_jawaban]
  } else if (t === 'essay') {
    kunci = form.kunci_jawaban[0] ? [form.kunci_jawaban[0]] : []
  } else if (t === 'matriks') {
    opsi = {
      kolom_pernyataan: [...grid.statementColumns],
      kolom_jawaban: [...grid.answerColumns],
      input_type: grid.inputType,
      baris: grid.rows.map((row) => ({ pernyataan: [...row.cells] })),
    }
    kunci = grid.rows.map((row) => [...row.answers])
  } else if (t === 'menjodohkan') {
    opsi = { pernyataan: [...matching.statements], pilihan: [...matching.choices] }
    kunci = matching.statements.map((_, i) => matching.keys[i] || '')
  }
  const pembahasan = form.pembahasan !== null && (!blank(form.pembahasan) || hasImage(form.pembahasan)) ? form.pembahasan : null
  return {
    tipe_soal: t,
    pertanyaan: form.pertanyaan,
    bobot: Number(form.bobot),
    parsial: PARTIAL_TYPES.includes(t) ? !!form.parsial : false,
    opsi,
    kunci_jawaban: kunci,
    pembahasan,
    tingkat_kesulitan: form.tingkat_kesulitan,
  }
}

// Every HTML field of a body, for the pictures still in use after a save.
export function htmlOf(body) {
  const out = [body.pertanyaan, body.pembahasan || '']
  const o = body.opsi
  if (o && typeof o === 'object') {
    if (Array.isArray(o.baris)) for (const row of o.baris) out.push(...list(row.pernyataan))
    else if (Array.isArray(o.pernyataan)) out.push(...o.pernyataan, ...list(o.pilihan))
    else out.push(...Object.values(o))
  }
  return out.map((h) => String(h ?? ''))
}

// The "isian" key list from its text: parts between bars, trimmed, none empty.
export function splitAlternatives(text) {
  return String(text || '')
    .split('|')
    .map((s) => s.trim())
    .filter(Boolean)
}

// The audit cache of a bank, and dropping one question's entry from it.
export const auditCacheKey = (bankId) => `audit_results_${bankId}`

export function dropAuditEntry(bankId, soalId) {
  const key = auditCacheKey(bankId)
  try {
    const list = JSON.parse(sessionStorage.getItem(key) || 'null')
    if (!Array.isArray(list)) return
    sessionStorage.setItem(key, JSON.stringify(list.filter((e) => Number(e?.soal_id) !== Number(soalId))))
  } catch {
    /* an unreadable cache is left as it is */
  }
}
