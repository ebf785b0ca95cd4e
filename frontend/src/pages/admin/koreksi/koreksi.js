// Score texts, bounds and labels of the marking page and its AI dialog.

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)$/

// A typed score: the first comma read as a point, rounded to two decimals
// (half up, on the digits as typed); null when empty or unreadable.
export function readScore(text) {
  const s = String(text ?? '').trim().replace(',', '.')
  if (!DECIMAL.test(s)) return null
  return Math.round(Number(`${s}e2`)) / 100
}

export function twoDecimals(value) {
  return value === null || value === undefined ? '' : Number(value).toFixed(2)
}

// The server stores at most the weight, or 1 for a question without one.
export function maxScore(item) {
  return item?.bobot === null || item?.bobot === undefined ? 1 : Number(item.bobot)
}

// Delivery stores an essay as a JSON text; shown as the text itself.
export function answerText(stored) {
  if (stored === null || stored === undefined) return ''
  try {
    const v = JSON.parse(stored)
    if (typeof v === 'string') return v
    if (v === null) return ''
  } catch {
    /* not JSON: shown as stored */
  }
  return String(stored)
}

// Question HTML as one line of text: tags become blanks, runs of white
// space fold. Parsed inert: nothing in it loads or runs.
export function previewText(html) {
  if (!html) return ''
  const doc = new DOMParser().parseFromString(String(html).replace(/<[^>]*>/g, ' '), 'text/html')
  return (doc.body.textContent || '').replace(/\s+/g, ' ').trim()
}

export const MODES = {
  siswa: {
    listTitle: 'Daftar Peserta',
    unit: 'siswa',
    total: (row) => Number(row.total_essay) || 0,
    target: (row) => row.peserta_hash,
    label: (row) => `Peserta ${row.peserta_hash}`,
    allLabel: (n) => `Semua Peserta (${n} siswa)`,
  },
  soal: {
    listTitle: 'Daftar Soal Essay',
    unit: 'soal',
    total: (row) => Number(row.total_jawaban) || 0,
    target: (row) => String(row.soal_id),
    label: (row) => `Soal #${row.nomor_soal}`,
    allLabel: (n) => `Semua Soal Essay (${n} soal)`,
  },
}

export function isDone(mode, row) {
  const total = MODES[mode].total(row)
  return total > 0 && Number(row.corrected) >= total
}

export const isPending = (mode, row) => Number(row.corrected) < MODES[mode].total(row)
