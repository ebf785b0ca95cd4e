import { pass, body, none } from './call'

// The student portal.
export const studentService = {
  // Ends the server session; its failure is ignored, since the page ends the
  // session locally whatever the server answered.
  logout: async () => {
    try {
      await none((api) => api.post('/api/peserta/logout'))
    } catch {
      /* ignored */
    }
  },
  getDashboard: () => body((api) => api.get('/api/peserta/dashboard'), 'Gagal memuat dashboard'),
  getAvailableUjian: () => body((api) => api.get('/api/peserta/ujian/available'), 'Gagal memuat ujian'),
  getUpcomingUjian: () => body((api) => api.get('/api/peserta/ujian/upcoming'), 'Gagal memuat ujian mendatang'),
  validateToken: (ujianId, token) =>
    body((api) => api.post('/api/peserta/validate-token', { ujian_id: ujianId, token }), 'Token tidak valid', 'Validasi token gagal:'),
  startUjian: (id) => pass((api) => api.post(`/api/peserta/ujian/${id}/start`), 'Gagal memulai ujian:'),
  getUjian: (id) => pass((api) => api.get(`/api/peserta/ujian/${id}`), 'Gagal memuat ujian:'),
  saveJawaban: (id, soalId, jawaban, config) =>
    none((api) => api.post(`/api/peserta/ujian/${id}/jawaban`, { soal_id: soalId, jawaban }, config)),
  submitUjian: (id, config) => pass((api) => api.post(`/api/peserta/ujian/${id}/submit`, null, config), 'Gagal submit ujian:'),
  getPengumuman: async () => {
    try {
      return await none((api) => api.get('/api/peserta/pengumuman'))
    } catch {
      return { data: null }
    }
  },
  getHasil: () => pass((api) => api.get('/api/peserta/hasil'), 'Gagal memuat hasil:'),
  getHasilDetail: (id) => pass((api) => api.get(`/api/peserta/hasil/${id}`), 'Gagal memuat detail hasil:'),
  getProgress: () => pass((api) => api.get('/api/peserta/progress'), 'Gagal memuat progress:'),
  getProgressMapel: () => pass((api) => api.get('/api/peserta/progress/mapel'), 'Gagal memuat progress mapel:'),
}

export default studentService
