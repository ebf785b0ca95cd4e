import { pass, body, download } from './call'

// Dashboard, master data, staff users, announcements and the system update.

function masterData(path, label) {
  return {
    list: () => pass((api) => api.get(path), `Gagal memuat ${label}:`),
    create: (data) => pass((api) => api.post(path, data), `Gagal membuat ${label}:`),
    update: (id, data) => pass((api) => api.put(`${path}/${id}`, data), `Gagal mengubah ${label}:`),
    remove: (id, force = false) =>
      pass((api) => api.delete(`${path}/${id}`, { params: { force } }), `Gagal menghapus ${label}:`),
  }
}

const level = masterData('/api/admin/level', 'level')
const group = masterData('/api/admin/group', 'group')
const program = masterData('/api/admin/program', 'program')
const mapel = masterData('/api/admin/mapel', 'mapel')
const ruang = masterData('/api/admin/ruang', 'ruang')

export const adminService = {
  getDashboardStats: () => pass((api) => api.get('/api/admin/dashboard/stats'), 'Gagal memuat statistik dashboard:'),
  getRecentActivities: () => pass((api) => api.get('/api/admin/dashboard/activities'), 'Gagal memuat aktivitas:'),
  getServerInfo: () => pass((api) => api.get('/api/admin/dashboard/server-info'), 'Gagal memuat info server:'),
  checkUpdate: () => pass((api) => api.get('/api/admin/system/check-update'), 'Gagal mengecek update:'),
  executeUpdate: (data) => pass((api) => api.post('/api/admin/system/execute-update', data), 'Gagal menjalankan update:'),

  getSiswaAktif: (minutes = 5) =>
    body((api) => api.get('/api/admin/siswa/aktif', { params: { minutes } }), 'Gagal memuat siswa aktif'),
  broadcastPengumuman: (pesan) =>
    body((api) => api.post('/api/admin/pengumuman', { pesan }), 'Gagal mengirim pengumuman'),

  getLevels: level.list,
  createLevel: level.create,
  updateLevel: level.update,
  deleteLevel: level.remove,

  getGroups: group.list,
  createGroup: group.create,
  updateGroup: group.update,
  deleteGroup: group.remove,

  getPrograms: program.list,
  createProgram: program.create,
  updateProgram: program.update,
  deleteProgram: program.remove,

  getMapels: mapel.list,
  createMapel: mapel.create,
  updateMapel: mapel.update,
  deleteMapel: mapel.remove,

  getRuangs: ruang.list,
  createRuang: ruang.create,
  updateRuang: ruang.update,
  deleteRuang: ruang.remove,

  getUsers: () => pass((api) => api.get('/api/admin/users'), 'Gagal memuat users:'),
  createUser: (data) => pass((api) => api.post('/api/admin/users', data), 'Gagal membuat user:'),
  updateUser: (id, data) => pass((api) => api.put(`/api/admin/users/${id}`, data), 'Gagal mengubah user:'),
  deleteUser: (id) => pass((api) => api.delete(`/api/admin/users/${id}`), 'Gagal menghapus user:'),
  downloadUserTemplate: () =>
    download(
      (api) => api.get('/api/admin/users/template', { responseType: 'blob' }),
      'template_import_user.xlsx',
      'Gagal download template',
      { fromHeader: false },
    ),
  importUsers: (formData) =>
    body(
      (api) => api.post('/api/admin/users/import', formData, { headers: { 'Content-Type': 'multipart/form-data' } }),
      'Gagal mengimport user',
      'Gagal mengimport user:',
    ),

  // Key and IV of the encrypted kiosk configuration (admins only); the reply
  // is a secret, so nothing of it is logged.
  getKioskKey: () =>
    body((api) => api.get('/api/admin/vostrel/kiosk-key'), 'Gagal memuat kunci konfigurasi Vostrel'),
}

export default adminService
