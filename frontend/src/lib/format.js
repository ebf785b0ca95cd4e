const BULAN = [
  'Januari', 'Februari', 'Maret', 'April', 'Mei', 'Juni',
  'Juli', 'Agustus', 'September', 'Oktober', 'November', 'Desember',
]

// Day, Indonesian month name and year, as on signed documents: "5 Maret 2025".
export function formatTanggal(date = new Date()) {
  return `${date.getDate()} ${BULAN[date.getMonth()]} ${date.getFullYear()}`
}

const two = (n) => String(n).padStart(2, '0')

const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/

// The installation's wall clock of a server time, as a local Date. The server
// writes its zone-less columns with their stored digits and "Z", so the digits
// are the time to show; reading them as an instant would shift every time by
// the browser's offset.
export function wallClock(value) {
  if (!value) return null
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value
  const m = DATE_TIME.exec(String(value))
  if (!m) return null
  const [, y, mo, d, h = '0', mi = '0', s = '0'] = m
  const date = new Date(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s))
  return Number.isNaN(date.getTime()) ? null : date
}
const toDate = wallClock

// Date in the Indonesian locale followed by the time as HH:MM.
export function formatDateTime(value) {
  if (!value) return '-'
  const d = toDate(value)
  if (!d) return String(value)
  return `${d.toLocaleDateString('id-ID')} ${two(d.getHours())}:${two(d.getMinutes())}`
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
