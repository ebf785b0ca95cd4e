import { pass } from './call'

// Page privileges of the staff area.
export const privilegeService = {
  get: () => pass((api) => api.get('/api/admin/privilege'), 'Gagal memuat privilege:'),
  update: (config) => pass((api) => api.put('/api/admin/privilege', { config }), 'Gagal menyimpan privilege:'),
}

export default privilegeService
