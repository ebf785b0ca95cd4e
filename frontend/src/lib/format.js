const BULAN = [
  'Januari', 'Februari', 'Maret', 'April', 'Mei', 'Juni',
  'Juli', 'Agustus', 'September', 'Oktober', 'November', 'Desember',
]

// Day, Indonesian month name and year, as on signed documents: "5 Maret 2025".
export function formatTanggal(date = new Date()) {
  return `${date.getDate()} ${BULAN[date.getMonth()]} ${date.getFullYear()}`
}

// Date in the Indonesian locale followed by the time as HH:MM.
export function formatDateTime(value) {
  if (!value) return '-'
  const d = new Date(value)
  if (Number.isNaN(d.getTime())) return String(value)
  const hh = String(d.getHours()).padStart(2, '0')
  const mm = String(d.getMinutes()).padStart(2, '0')
  return `${d.toLocaleDateString('id-ID')} ${hh}:${mm}`
}

const two = (n) => String(n).padStart(2, '0')

// Zone-less "YYYY-MM-DDTHH:MM:SS" times are read as local wall-clock times.
function toDate(value) {
  if (!value) return null
  const d = value instanceof Date ? value : new Date(value)
  return Number.isNaN(d.getTime()) ? null : d
}

// Day, full month name and year in the Indonesian locale, then HH:MM.
export function formatLongDateTime(value) {
  const d = toDate(value)
  if (!d) return '-'
  const date = d.toLocaleDateString('id-ID', { day: 'numeric', month: 'long', year: 'numeric' })
  return `${date} ${two(d.getHours())}:${two(d.getMinutes())}`
}

// Day/month/year without leading zeros.
export function formatShortDate(value) {
  const d = toDate(value)
  if (!d) return '-'
  return `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()}`
}

export function oneDecimal(value) {
  if (value === null || value === undefined || value === '' || Number.isNaN(Number(value))) return '-'
  return Number(value).toFixed(1)
}

// Colour of a score on the result pages.
export function scoreColor(value) {
  const v = Number(value)
  if (v >= 80) return 'green'
  if (v >= 60) return 'yellow'
  return 'red'
}

// Whole minutes between two times: "h jam m menit" from an hour up.
export function formatWorkDuration(from, to) {
  const a = toDate(from)
  const b = toDate(to)
  if (!a || !b) return '-'
  const minutes = Math.max(0, Math.floor((b.getTime() - a.getTime()) / 60000))
  const h = Math.floor(minutes / 60)
  const m = minutes % 60
  return h > 0 ? `${h} jam ${m} menit` : `${m} menit`
}
