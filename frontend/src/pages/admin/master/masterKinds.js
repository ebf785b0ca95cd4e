import adminService from '@/services/adminService'

// The master-data kinds: what each kind's form sends, checks and shows, and
// the texts of its notifications and confirmations.
//
// fields: { key, label, type: 'text' | 'select', options (select only),
//           number: sent as a number (or null when none is chosen) }
// options name a list that the section loads beside its own.

const REFERENCED = { title: 'Konfirmasi Hapus', confirmText: 'Ya, Hapus Saja' }

const levelLabel = (l) => `${l.nama} (${l.code})`

// The four service calls of a kind, by the name adminService gives them.
function serviceOf(name) {
  return {
    list: adminService[`get${name}s`], create: adminService[`create${name}`],
    update: adminService[`update${name}`], remove: adminService[`delete${name}`],
  }
}

// The notification and confirmation texts, which every kind words the same
// way around its own name ("Level" / "level").
function textsOf(title, word, msgOverrides = {}) {
  return {
    msg: {
      created: `${title} berhasil ditambahkan`, updated: `${title} berhasil diupdate`, deleted: `${title} berhasil dihapus`,
      loadFailed: `Gagal memuat data ${word}`, createFailed: `Gagal menambah ${word}`,
      updateFailed: `Gagal mengupdate ${word}`, deleteFailed: `Gagal menghapus ${word}`,
      ...msgOverrides,
    },
    deleteTitle: `Hapus ${title}`,
    deleteMessage: (r) => `Apakah Anda yakin ingin menghapus ${word} '${r.nama}'?`,
    deleteConfirm: 'Hapus',
    referenced: REFERENCED,
  }
}

export const MASTER_KINDS = {
  level: {
    title: 'Level',
    service: serviceOf('Level'),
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
    ...textsOf('Level', 'level'),
    // Groups hang on levels: any level change reloads them (and their choice of level).
    reloads: ['group'],
  },

  group: {
    title: 'Group',
    service: serviceOf('Group'),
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
    ...textsOf('Group', 'group'),
  },

  program: {
    title: 'Program',
    service: serviceOf('Program'),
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
    ...textsOf('Program', 'program'),
  },

  mapel: {
    title: 'Mata Pelajaran',
    service: serviceOf('Mapel'),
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
    ...textsOf('Mapel', 'mapel', { createFailed: 'Gagal menambahkan mapel' }),
    // The subjects page has its own confirm label and keeps its title and
    // label for the second question.
    deleteConfirm: 'Ya, Hapus',
    referenced: { title: 'Hapus Mapel', confirmText: 'Ya, Hapus' },
  },

  ruang: {
    title: 'Ruangan',
    service: serviceOf('Ruang'),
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
    ...textsOf('Ruangan', 'ruangan'),
  },
}
