import { pass, none } from './call'

const FALLBACK = Object.freeze({
  autoblock_enabled: false,
  max_violations: 5,
  logout_code_enabled: false,
  logout_code: '',
})

// Security settings, violation reports and the logout code.
export const keamananService = {
  getPublic: async () => {
    try {
      return await none((api) => api.get('/api/keamanan'))
    } catch (err) {
      console.error('Gagal memuat pengaturan keamanan:', err)
      return { ...FALLBACK }
    }
  },
  get: () => pass((api) => api.get('/api/admin/keamanan'), 'Gagal memuat pengaturan keamanan:'),
  update: (settings) => pass((api) => api.put('/api/admin/keamanan', settings), 'Gagal menyimpan pengaturan keamanan:'),
  reportViolation: (ujianId, violationType = 'tab_switch', detail = '') =>
    pass(
      (api) => api.post(`/api/peserta/ujian/${ujianId}/violation`, { violation_type: violationType, detail }),
      'Gagal melaporkan pelanggaran:',
    ),
  verifyLogoutCode: (code) =>
    pass((api) => api.post('/api/peserta/verify-logout-code', { code }), 'Gagal memverifikasi kode logout:'),
}

export default keamananService
