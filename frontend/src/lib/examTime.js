// Exam times travel as zone-less "YYYY-MM-DDTHH:MM:SS" text: the wall clock
// of the installation. They are taken apart and put together as text, never
// through UTC, so a browser in another zone shows and sends the same clock.

const two = (n) => String(n).padStart(2, '0')

// "2025-03-05T06:00:00" (a blank instead of "T" too) → its parts, or null.
export function splitExamTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?/.exec(String(text || ''))
  if (!m) return null
  return { date: `${m[1]}-${m[2]}-${m[3]}`, time: `${m[4]}:${m[5]}`, seconds: m[6] || '00', parts: m.slice(1, 7).map(Number) }
}

// The comparable form "YYYY-MM-DDTHH:MM:SS", or '' when unreadable.
export function examTimeKey(text) {
  const p = splitExamTime(text)
  return p ? `${p.date}T${p.time}:${p.seconds}` : ''
}

// The typed date and hour:minute as the body's zone-less text.
export function joinExamTime(date, time) {
  return `${date}T${time}:00`
}

// Local date and hour:minute of a Date (the form's fields).
export function localFields(d) {
  return {
    date: `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`,
    time: `${two(d.getHours())}:${two(d.getMinutes())}`,
  }
}

// "05 Mar 2025, 06.00" in the Indonesian locale, built from the text's own
// clock (a local Date of those fields, so no zone moves it).
export function formatExamTime(text) {
  const p = splitExamTime(text)
  if (!p) return text ? String(text) : '-'
  const [y, mo, d, h, mi] = p.parts
  return new Date(y, mo - 1, d, h, mi).toLocaleString('id-ID', {
    day: '2-digit', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit',
  })
}

// Working time: "1j 30m" from an hour up, else "45m".
export function formatDurasi(minutes) {
  const m = Number(minutes) || 0
  return m >= 60 ? `${Math.floor(m / 60)}j ${m % 60}m` : `${m}m`
}
