import { pass } from './call'

// Appearance settings of the student pages.
export const tampilanService = {
  get: () => pass((api) => api.get('/api/tampilan'), 'Gagal memuat pengaturan tampilan:'),
  update: (data) => pass((api) => api.put('/api/admin/tampilan', data), 'Gagal menyimpan pengaturan tampilan:'),
}

export default tampilanService
