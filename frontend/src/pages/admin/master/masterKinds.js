import adminService from '@/services/adminService'

// The master-data kinds: what each kind's form sends, checks and shows, and
// the texts of its notifications and confirmations.
//
// fields: { key, label, type: 'text' | 'select', options (select only),
//           number: sent as a number (or null when none is chosen) }
// options name a list that the section loads beside its own.

const REFERENCED = { title: 'Konfirmasi Hapus', confirmText: 'Ya, Hapus Saja' }

const levelLabel = (l) => `${l.nama} (${l.code})`

export const MASTER_KINDS = {
  level: {
    title: 'Level',
    service: {
      list: adminService.getLevels, create: adminService.createLevel,
      update: adminService.updateLevel, remove: adminService.deleteLevel,
    },
    fields: [
      { key: 'code', label: 'Kode', placeholder: 'Contoh: X' },
      { key: 'nama', label: 'Nama', placeholder: 'Contoh: Kelas 10' },
    ],
    required: ['code', 'nama'],
    requiredText: 'Code dan Nama wajib diisi',
    columns: [
      { key: 'code', label: 'Kode' },
      { key: 'nama', label: 'Nama' },
    ],
    emptyText: 'Belum ada data level',
    msg: {
      created: 'Level berhasil ditambahkan', updated: 'Level berhasil diupdate', deleted: 'Level berhasil dihapus',
      loadFailed: 'Gagal memuat data level', createFailed: 'Gagal menambah level',
      updateFailed: 'Gagal mengupdate level', deleteFailed: 'Gagal menghapus level',
    },
    deleteTitle: 'Hapus Level',
    deleteMessage: (r) => `Apakah Anda yakin ingin menghapus level '${r.nama}'?`,
    deleteConfirm: 'Hapus',
    referenced: REFERENCED,
    // Groups hang on levels: any level change reloads them (and their choice of level).
    reloads: ['group'],
  },

  group: {
    title: 'Group',
    service: {
      list: adminService.getGroups, create: adminService.createGroup,
      update: adminService.updateGroup, remove: adminService.deleteGroup,
    },
    options: {
      levels: { load: adminService.getLevels, label: levelLabel, failText: 'Gagal memuat data level' },
    },
    fields: [
      { key: 'level_id', label: 'Level', type: 'select', options: 'levels', number: true, placeholder: 'Pilih Level' },
      { key: 'code', label: 'Kode', placeholder: 'Contoh: X-IPA-1' },
      { key: 'nama', label: 'Nama', placeholder: 'Contoh: X IPA 1' },
    ],
    required: ['level_id', 'code', 'nama'],
    requiredText: 'Level, Code, dan Nama wajib diisi',
    columns: [
      { key: 'code', label: 'Kode' },
      { key: 'nama', label: 'Nama', note: (r) => (r.level_nama ? `Level: ${r.level_nama}` : '') },
    ],
    emptyText: 'Belum ada data group',
    msg: {
      created: 'Group berhasil ditambahkan', updated: 'Group berhasil diupdate', deleted: 'Group berhasil dihapus',
      loadFailed: 'Gagal memuat data group', createFailed: 'Gagal menambah group',
      updateFailed: 'Gagal mengupdate group', deleteFailed: 'Gagal menghapus group',
    },
    deleteTitle: 'Hapus Group',
    deleteMessage: (r) => `Apakah Anda yakin ingin menghapus group '${r.nama}'?`,
    deleteConfirm: 'Hapus',
    referenced: REFERENCED,
  },

  program: {
    title: 'Program',
    service: {
      list: adminService.getPrograms, create: adminService.createProgram,
      update: adminService.updateProgram, remove: adminService.deleteProgram,
    },
    fields: [
      { key: 'code', label: 'Kode', placeholder: 'Contoh: IPA' },
      { key: 'nama', label: 'Nama', placeholder: 'Contoh: Ilmu Pengetahuan Alam' },
    ],
    required: ['code', 'nama'],
    requiredText: 'Code dan Nama wajib diisi',
    columns: [
      { key: 'code', label: 'Kode' },
      { key: 'nama', label: 'Nama' },
    ],
    emptyText: 'Belum ada data program',
    msg: {
      created: 'Program berhasil ditambahkan', updated: 'Program berhasil diupdate', deleted: 'Program berhasil dihapus',
      loadFailed: 'Gagal memuat data program', createFailed: 'Gagal menambah program',
      updateFailed: 'Gagal mengupdate program', deleteFailed: 'Gagal menghapus program',
    },
    deleteTitle: 'Hapus Program',
    deleteMessage: (r) => `Apakah Anda yakin ingin menghapus program '${r.nama}'?`,
    deleteConfirm: 'Hapus',
    referenced: REFERENCED,
  },

  mapel: {
    title: 'Mata Pelajaran',
    service: {
      list: adminService.getMapels, create: adminService.createMapel,
      update: adminService.updateMapel, remove: adminService.deleteMapel,
    },
    options: {
      programs: { load: adminService.getPrograms, label: (p) => p.nama, failText: 'Gagal memuat data program' },
    },
    fields: [
      { key: 'code', label: 'Kode', placeholder: 'Contoh: MTK' },
      { key: 'nama', label: 'Nama', placeholder: 'Contoh: Matematika' },
      { key: 'program_id', label: 'Program', type: 'select', options: 'programs', number: true, none: 'Umum' },
      { key: 'kategori', label: 'Kategori', placeholder: 'Contoh: Wajib' },
    ],
    required: ['code', 'nama'],
    requiredText: 'Nama dan kode mapel harus diisi',
    columns: [
      { key: 'code', label: 'Kode' },
      { key: 'nama', label: 'Nama' },
      { key: 'kategori', label: 'Kategori' },
    ],
    emptyText: 'Belum ada data mata pelajaran',
    msg: {
      created: 'Mapel berhasil ditambahkan', updated: 'Mapel berhasil diupdate', deleted: 'Mapel berhasil dihapus',
      loadFailed: 'Gagal memuat data mapel', createFailed: 'Gagal menambahkan mapel',
      updateFailed: 'Gagal mengupdate mapel', deleteFailed: 'Gagal menghapus mapel',
    },
    deleteTitle: 'Hapus Mapel',
    deleteMessage: (r) => `Apakah Anda yakin ingin menghapus mapel '${r.nama}'?`,
    deleteConfirm: 'Ya, Hapus',
    // The subjects page keeps its own title and confirm label for the second question.
    referenced: { title: 'Hapus Mapel', confirmText: 'Ya, Hapus' },
  },

  ruang: {
    title: 'Ruangan',
    service: {
      list: adminService.getRuangs, create: adminService.createRuang,
      update: adminService.updateRuang, remove: adminService.deleteRuang,
    },
    fields: [
      { key: 'code', label: 'Kode Ruang', placeholder: 'Contoh: R01' },
      { key: 'nama', label: 'Nama Ruang', placeholder: 'Contoh: Lab Komputer 1' },
    ],
    required: ['code', 'nama'],
    requiredText: 'Kode Ruang dan Nama Ruang wajib diisi',
    columns: [
      { key: 'code', label: 'Kode' },
      { key: 'nama', label: 'Nama Ruang' },
    ],
    emptyText: 'Belum ada data ruangan',
    msg: {
      created: 'Ruangan berhasil ditambahkan', updated: 'Ruangan berhasil diupdate', deleted: 'Ruangan berhasil dihapus',
      loadFailed: 'Gagal memuat data ruangan', createFailed: 'Gagal menambah ruangan',
      updateFailed: 'Gagal mengupdate ruangan', deleteFailed: 'Gagal menghapus ruangan',
    },
    deleteTitle: 'Hapus Ruangan',
    deleteMessage: (r) => `Apakah Anda yakin ingin menghapus ruangan '${r.nama}'?`,
    deleteConfirm: 'Hapus',
    referenced: REFERENCED,
  },
}
