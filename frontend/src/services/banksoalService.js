import { body, none } from './call'

// Question banks and their questions.
export const banksoalService = {
  getBankSoalList: (params = {}) =>
    body((api) => api.get('/api/admin/banksoal', { params }), 'Gagal memuat bank soal'),
  getBankSoal: (id) => body((api) => api.get(`/api/admin/banksoal/${id}`), 'Gagal memuat detail bank soal'),
  createBankSoal: (data) => body((api) => api.post('/api/admin/banksoal', data), 'Gagal membuat bank soal'),
  updateBankSoal: (id, data) => body((api) => api.put(`/api/admin/banksoal/${id}`, data), 'Gagal update bank soal'),
  deleteBankSoal: (id) => body((api) => api.delete(`/api/admin/banksoal/${id}`), 'Gagal menghapus bank soal'),
  bulkDeleteBankSoal: (ids) =>
    body((api) => api.post('/api/admin/banksoal/bulk-delete', { ids }), 'Gagal menghapus bank soal secara massal'),
  toggleBankSoal: (id) => body((api) => api.patch(`/api/admin/banksoal/${id}/toggle`), 'Gagal mengubah status'),
  searchGuru: async (q) =>
    (await none((api) => api.get('/api/admin/banksoal/search-guru', { params: { q } })))?.data,
  duplicateBankSoal: (id) =>
    body((api) => api.post(`/api/admin/banksoal/${id}/duplicate`), 'Gagal menduplikasi bank soal'),
  getBankSoalLogs: (id) => body((api) => api.get(`/api/admin/banksoal/${id}/logs`), 'Gagal memuat log'),
  exportBankSoal: (id) => none((api) => api.get(`/api/admin/banksoal/${id}/export`, { responseType: 'blob' })),
  importBankSoal: (formData) =>
    body(
      (api) => api.post('/api/admin/banksoal/import', formData, { headers: { 'Content-Type': 'multipart/form-data' } }),
      'Gagal merestore bank soal',
    ),

  getSoalList: (bankId) => body((api) => api.get(`/api/admin/banksoal/${bankId}/soal`), 'Gagal memuat soal'),
  getSoal: (id) => body((api) => api.get(`/api/admin/soal/${id}`), 'Gagal memuat detail soal'),
  createSoal: (bankId, data) =>
    body((api) => api.post(`/api/admin/banksoal/${bankId}/soal`, data), 'Gagal membuat soal'),
  updateSoal: (id, data) => body((api) => api.put(`/api/admin/soal/${id}`, data), 'Gagal update soal'),
  deleteSoal: (id) => body((api) => api.delete(`/api/admin/soal/${id}`), 'Gagal menghapus soal'),
  duplicateSoal: (id) => body((api) => api.post(`/api/admin/soal/${id}/duplicate`), 'Gagal menduplikasi soal'),
  bulkDeleteSoal: (bankId, soalIds) =>
    none((api) => api.delete(`/api/admin/bank/${bankId}/soal/bulk`, { data: { soal_ids: soalIds } })),
  bulkDuplicateSoal: (bankId, soalIds) =>
    none((api) => api.post(`/api/admin/bank/${bankId}/soal/bulk-duplicate`, { soal_ids: soalIds })),
  bulkCopySoal: (bankId, soalIds, targetBankIds) =>
    body(
      (api) =>
        api.post(`/api/admin/banksoal/${bankId}/soal/bulk-copy`, { soal_ids: soalIds, target_bank_ids: targetBankIds }),
      'Gagal menyalin soal',
    ),
  uploadDocx: (bankId, file) => {
    const form = new FormData()
    form.append('file', file)
    return body(
      (api) =>
        api.post(`/api/admin/bank/${bankId}/upload-docx`, form, { headers: { 'Content-Type': 'multipart/form-data' } }),
      'Gagal upload DOCX',
      'Gagal upload DOCX:',
    )
  },
  auditSoal: (bankId) =>
    body(
      (api) => api.post(`/api/admin/banksoal/${bankId}/soal/audit`, {}, { timeout: 120000 }),
      'Gagal melakukan audit soal',
    ),

  getFreeModels: () => none((api) => api.get('/api/admin/ai/free-models')),
  generateSoal: (bankId, data) =>
    body(
      (api) => api.post(`/api/admin/banksoal/${bankId}/generate-soal`, data, { timeout: 120000 }),
      'Gagal generate soal',
    ),
  saveGeneratedSoal: (bankId, soal) =>
    body((api) => api.post(`/api/admin/banksoal/${bankId}/save-generated`, { soal }), 'Gagal menyimpan soal'),
}

export default banksoalService
