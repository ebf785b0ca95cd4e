import { pass, body, download } from './call'

// The body of a student record from the student form.
function siswaBody(form, { forUpdate = false } = {}) {
  const data = {
    siswa_id: form.siswa_id,
    nama: form.nama,
    password_plain: form.password,
    level_id: form.level_id,
    group_id: form.group_id,
    program_id: form.program_id,
    ruang_id: form.ruang_id,
    agama: form.agama,
    sesi: form.sesi,
  }
  if (forUpdate && !form.password) delete data.password_plain
  return data
}

function multipart(part, file) {
  const form = new FormData()
  form.append(part, file)
  return form
}

const MULTIPART = { headers: { 'Content-Type': 'multipart/form-data' } }

// Student administration.
export const siswaService = {
  getSiswaList: () => pass((api) => api.get('/api/admin/siswa'), 'Gagal memuat siswa:'),
  getSiswa: (id) => pass((api) => api.get(`/api/admin/siswa/${id}`), 'Gagal memuat detail siswa:'),
  createSiswa: (form) => pass((api) => api.post('/api/admin/siswa', siswaBody(form)), 'Gagal membuat siswa:'),
  updateSiswa: (id, form) =>
    pass((api) => api.put(`/api/admin/siswa/${id}`, siswaBody(form, { forUpdate: true })), 'Gagal mengubah siswa:'),
  deleteSiswa: (id) => pass((api) => api.delete(`/api/admin/siswa/${id}`), 'Gagal menghapus siswa:'),
  toggleStatus: (id) => pass((api) => api.patch(`/api/admin/siswa/${id}/toggle-status`), 'Gagal mengubah status siswa:'),
  resetLogin: (id) => body((api) => api.patch(`/api/admin/siswa/${id}/reset-login`), 'Gagal mereset login siswa'),
  bulkResetLogin: (ids) =>
    body((api) => api.post('/api/admin/siswa/bulk-reset-login', { ids }), 'Gagal mereset login siswa secara massal'),
  bulkDelete: (ids) => body((api) => api.post('/api/admin/siswa/bulk-delete', { ids }), 'Gagal menghapus siswa'),
  bulkBlock: (ids) => body((api) => api.post('/api/admin/siswa/bulk-block', { ids }), 'Gagal memblokir siswa'),
  bulkUnblock: (ids) => body((api) => api.post('/api/admin/siswa/bulk-unblock', { ids }), 'Gagal meng-unblokir siswa'),
  downloadTemplate: () =>
    download(
      (api) => api.get('/api/admin/siswa/template', { responseType: 'blob' }),
      'template_import_siswa.xlsx',
      'Gagal download template',
      { fromHeader: false },
    ),
  importSiswa: (file) =>
    body((api) => api.post('/api/admin/siswa/import', multipart('file', file), MULTIPART), 'Gagal import data'),
  exportSiswa: (siswaIds) =>
    download(
      (api) => api.post('/api/admin/siswa/export', { siswa_ids: siswaIds }, { responseType: 'blob' }),
      'export_siswa.xlsx',
      'Gagal export data',
    ),
  uploadPhoto: (id, file) =>
    body((api) => api.post(`/api/admin/siswa/${id}/photo`, multipart('photo', file), MULTIPART), 'Gagal upload foto'),
  bulkUploadPhoto: (file) =>
    body((api) => api.post('/api/admin/siswa/bulk-photo', multipart('file', file), MULTIPART), 'Gagal bulk upload foto'),
  getLedger: (id) => pass((api) => api.get(`/api/admin/siswa/${id}/ledger`), 'Gagal memuat ledger:'),
  getLedgerCounts: () => pass((api) => api.get('/api/admin/siswa-ledger-counts'), 'Gagal memuat jumlah ledger:'),
}

export default siswaService
