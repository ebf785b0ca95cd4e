import { pass } from './call'

// Institution profile.
export const lembagaService = {
  get: () => pass((api) => api.get('/api/lembaga'), 'Gagal memuat data lembaga:'),
  update: (formData) =>
    pass(
      (api) => api.put('/api/admin/lembaga', formData, { headers: { 'Content-Type': 'multipart/form-data' } }),
      'Gagal menyimpan data lembaga:',
    ),
}

export default lembagaService
