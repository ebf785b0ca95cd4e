import { pass, body, download } from './call'

// Exam schedules, the live monitor, tokens, marking, scores and statistics.
export const examService = {
  getBankSoalList: (params = {}) =>
    pass((api) => api.get('/api/admin/banksoal', { params }), 'Gagal memuat bank soal:'),

  getJadwalList: (params = {}) => body((api) => api.get('/api/admin/jadwal', { params }), 'Gagal memuat jadwal'),
  getJadwal: (id) => body((api) => api.get(`/api/admin/jadwal/${id}`), 'Gagal memuat detail jadwal'),
  createJadwal: (data) => body((api) => api.post('/api/admin/jadwal', data), 'Gagal membuat jadwal'),
  updateJadwal: (id, data) => body((api) => api.put(`/api/admin/jadwal/${id}`, data), 'Gagal update jadwal'),
  deleteJadwal: (id) => body((api) => api.delete(`/api/admin/jadwal/${id}`), 'Gagal menghapus jadwal'),
  bulkDeleteJadwal: (ids) => body((api) => api.post('/api/admin/jadwal/bulk-delete', { ids }), 'Gagal menghapus jadwal'),
  toggleActive: (id) => body((api) => api.patch(`/api/admin/jadwal/${id}/toggle-active`), 'Gagal mengubah status aktif'),
  updateSesi: (id, sesi) => body((api) => api.patch(`/api/admin/jadwal/${id}/sesi`, { sesi }), 'Gagal update sesi'),
  getCollaborators: (id) => body((api) => api.get(`/api/admin/jadwal/${id}/collaborators`), 'Gagal memuat kolaborator'),
  getTokens: (id) => body((api) => api.get(`/api/admin/jadwal/${id}/tokens`), 'Gagal memuat token'),
  generateTokens: (id, regenerate = false) =>
    body((api) => api.post(`/api/admin/jadwal/${id}/generate-tokens`, null, { params: { regenerate } }), 'Gagal generate token'),

  getMonitor: (jadwalId) => body((api) => api.get(`/api/admin/monitor/${jadwalId}`), 'Gagal memuat data monitor'),
  kickPeserta: (jadwalId, siswaId) =>
    body((api) => api.post(`/api/admin/monitor/${jadwalId}/kick/${siswaId}`), 'Gagal kick peserta'),
  forceFinish: (jadwalId, siswaId) =>
    body((api) => api.post(`/api/admin/monitor/${jadwalId}/force-finish/${siswaId}`), 'Gagal force finish peserta'),
  forceFinishAll: (jadwalId) =>
    body((api) => api.post(`/api/admin/monitor/${jadwalId}/force-finish-all`), 'Gagal force finish semua peserta'),
  resetPeserta: (jadwalId, siswaId) =>
    body((api) => api.post(`/api/admin/monitor/${jadwalId}/reset/${siswaId}`), 'Gagal reset peserta'),
  bulkResetPeserta: (jadwalId, siswaIds) =>
    body((api) => api.post(`/api/admin/monitor/${jadwalId}/bulk-reset`, { siswa_ids: siswaIds }), 'Gagal bulk reset peserta'),
  extendTime: (jadwalId, siswaId, minutes) =>
    body((api) => api.post(`/api/admin/monitor/${jadwalId}/extend-time/${siswaId}`, { minutes }), 'Gagal extend waktu'),
  pauseUjian: (jadwalId) => body((api) => api.post(`/api/admin/monitor/${jadwalId}/pause`), 'Gagal pause ujian'),
  resumeUjian: (jadwalId) => body((api) => api.post(`/api/admin/monitor/${jadwalId}/resume`), 'Gagal resume ujian'),

  saveKoreksi: (id, data) => body((api) => api.post(`/api/admin/koreksi/${id}`, data), 'Gagal menyimpan nilai essay'),
  getKoreksiSiswaSummary: (ujianId) =>
    body((api) => api.get('/api/admin/koreksi/siswa-summary', { params: { ujian_id: ujianId } }), 'Gagal memuat summary siswa'),
  getKoreksiSoalSummary: (ujianId) =>
    body((api) => api.get('/api/admin/koreksi/soal-summary', { params: { ujian_id: ujianId } }), 'Gagal memuat summary soal'),
  getKoreksiByPeserta: (ujianId, hash) =>
    body((api) => api.get('/api/admin/koreksi/by-peserta', { params: { ujian_id: ujianId, hash } }), 'Gagal memuat jawaban peserta'),
  getKoreksiBySoal: (ujianId, soalId) =>
    body((api) => api.get('/api/admin/koreksi/by-soal', { params: { ujian_id: ujianId, soal_id: soalId } }), 'Gagal memuat jawaban soal'),
  checkKunjaw: (ujianId) =>
    body((api) => api.get('/api/admin/koreksi/check-kunjaw', { params: { ujian_id: ujianId } }), 'Gagal cek kunci jawaban'),
  generateKunjaw: (ujianId) =>
    body((api) => api.post('/api/admin/koreksi/generate-kunjaw', null, { params: { ujian_id: ujianId } }), 'Gagal generate kunci jawaban'),
  aiGrade: (ujianId, mode, target) =>
    body(
      (api) => api.post('/api/admin/koreksi/ai-grade', { ujian_id: ujianId, mode, target: target == null ? '' : String(target) }),
      'Gagal melakukan AI grading',
    ),

  getJawaban: (params = {}) => body((api) => api.get('/api/admin/jawaban', { params }), 'Gagal memuat jawaban'),
  exportJawaban: (ujianId, type = 'jawaban') =>
    download(
      (api) => api.get('/api/admin/jawaban/export', { params: { ujian_id: ujianId, type }, responseType: 'blob' }),
      `Tabel_${type}_${ujianId}.xlsx`,
      'Gagal export jawaban',
    ),
  getNilai: (params = {}) => body((api) => api.get('/api/admin/nilai', { params }), 'Gagal memuat nilai'),
  regenerateNilai: (ujianId, siswaId) =>
    body((api) => api.post(`/api/admin/nilai/regenerate/${ujianId}/${siswaId}`), 'Gagal regenerate nilai'),
  regenerateAllNilai: (ujianId) =>
    body((api) => api.post(`/api/admin/nilai/regenerate-all/${ujianId}`), 'Gagal regenerate semua nilai'),
  calculateIrt: (ujianId) => body((api) => api.post(`/api/admin/nilai/calculate-irt/${ujianId}`), 'Gagal menghitung skor IRT'),
  exportNilai: (ujianId, columns) =>
    download(
      (api) => api.get('/api/admin/nilai/export', { params: { ujian_id: ujianId, columns }, responseType: 'blob' }),
      `Rekap_Nilai_${ujianId}.xlsx`,
      'Gagal export nilai',
    ),
  getSoalList: (ujianId) => body((api) => api.get(`/api/admin/ujian/${ujianId}/soal-list`), 'Gagal memuat daftar soal'),
  getAnulir: (ujianId) => body((api) => api.get(`/api/admin/ujian/${ujianId}/anulir`), 'Gagal memuat data anulir'),
  saveAnulir: (ujianId, items) => body((api) => api.post(`/api/admin/ujian/${ujianId}/anulir`, { items }), 'Gagal menyimpan anulir'),
  getBskConfig: (ujianId) => body((api) => api.get(`/api/admin/ujian/${ujianId}/bsk-config`), 'Gagal memuat konfigurasi BSK'),
  calculateBsk: (ujianId, { poin_benar, poin_salah, poin_kosong }) =>
    body(
      (api) => api.post(`/api/admin/ujian/${ujianId}/calculate-bsk`, { poin_benar, poin_salah, poin_kosong }),
      'Gagal menghitung nilai BSK',
    ),
  getStatistik: (bankId) => body((api) => api.get(`/api/admin/statistik/${bankId}`), 'Gagal memuat statistik'),
  exportStatistik: (bankId) =>
    download(
      (api) => api.get(`/api/admin/statistik/${bankId}/export`, { responseType: 'blob' }),
      `Item_Analysis_${bankId}.xlsx`,
      'Gagal export statistik',
    ),
}

export default examService
