import { splitExamTime, joinExamTime, localFields } from '@/lib/examTime'

export const SESI_OPTIONS = Array.from({ length: 10 }, (_, i) => `Sesi ${i + 1}`)
export const AGAMA_OPTIONS = ['Islam', 'Protestan', 'Katolik', 'Hindu', 'Buddha', 'Konghucu']

// The form's state for a new exam (no `jadwal`), or for editing or
// duplicating the one given. `now` fixes the default window of a new exam.
export function initialState(jadwal, duplicate, now = new Date()) {
  if (!jadwal) {
    const start = new Date(now)
    start.setHours(start.getHours() + 1, 0, 0, 0)
    const end = new Date(start.getTime() + 90 * 60000)
    const s = localFields(start)
    const e = localFields(end)
    return {
      title: '', event_nama: '', bank_id: '', peserta_type: 'umum', agama: '', group_ids: [], siswa_ids: [],
      sesi: 'Sesi 1', startDate: s.date, startTime: s.time, endDate: e.date, endTime: e.time,
      durasi: 60, min_durasi: 0, is_randomized: false, allow_unanswered: true, randomize_opsi: false,
      show_score: true, use_token: false, show_explanation: false, collaborator_ids: [],
    }
  }
  const s = splitExamTime(jadwal.start_time) || { date: '', time: '' }
  const e = splitExamTime(jadwal.end_time) || { date: '', time: '' }
  return {
    title: duplicate ? `${jadwal.title || ''} (Copy)` : jadwal.title || '',
    event_nama: jadwal.event_nama || '',
    bank_id: jadwal.bank_id ? String(jadwal.bank_id) : '',
    peserta_type: jadwal.peserta_type || 'umum',
    agama: jadwal.agama || '',
    group_ids: Array.isArray(jadwal.group_ids) ? jadwal.group_ids.map(Number) : [],
    siswa_ids: Array.isArray(jadwal.siswa_ids) ? jadwal.siswa_ids.map(Number) : [],
    sesi: jadwal.sesi || 'Sesi 1',
    startDate: s.date, startTime: s.time, endDate: e.date, endTime: e.time,
    durasi: jadwal.durasi ?? 60,
    min_durasi: jadwal.min_durasi ?? 0,
    is_randomized: Boolean(jadwal.is_randomized),
    allow_unanswered: jadwal.allow_unanswered !== false,
    randomize_opsi: Boolean(jadwal.randomize_opsi),
    show_score: Boolean(jadwal.show_score),
    use_token: Boolean(jadwal.use_token),
    show_explanation: Boolean(jadwal.show_explanation),
    collaborator_ids: [],
  }
}

// The first failed check's message, or '' when the form may be sent.
export function checkForm(f) {
  if (!String(f.title).trim() || !f.bank_id) return 'Judul dan Bank Soal wajib diisi'
  if (!f.startDate || !f.startTime || !f.endDate || !f.endTime) return 'Waktu mulai dan selesai wajib diisi'
  if (f.startDate > f.endDate || (f.startDate === f.endDate && f.startTime > f.endTime)) {
    return 'Waktu mulai harus sebelum waktu selesai'
  }
  if (!(Number(f.durasi) >= 1)) return 'Durasi minimal 1 menit'
  if (f.peserta_type === 'spesifik' && !f.siswa_ids.length) return 'Pilih minimal 1 siswa untuk mode Spesifik'
  if (f.peserta_type === 'agama' && !f.agama) return 'Pilih agama untuk mode Agama'
  return ''
}

// The create and update body, keys in the server's order.
export function requestBody(f) {
  const byGroups = f.peserta_type === 'umum' || f.peserta_type === 'agama'
  return {
    title: f.title,
    event_nama: f.event_nama ? f.event_nama : null,
    bank_id: Number(f.bank_id),
    peserta_type: f.peserta_type,
    agama: f.peserta_type === 'agama' ? f.agama : null,
    group_ids: byGroups ? f.group_ids.map(Number) : [],
    siswa_ids: f.peserta_type === 'spesifik' ? f.siswa_ids.map(Number) : [],
    start_time: joinExamTime(f.startDate, f.startTime),
    end_time: joinExamTime(f.endDate, f.endTime),
    durasi: Number(f.durasi),
    min_durasi: Number(f.min_durasi),
    sesi: f.sesi,
    is_randomized: f.is_randomized,
    randomize_opsi: f.randomize_opsi,
    use_token: f.use_token,
    allow_unanswered: f.allow_unanswered,
    show_score: f.show_score,
    show_explanation: f.show_explanation,
    collaborator_ids: f.collaborator_ids.map(Number),
  }
}
