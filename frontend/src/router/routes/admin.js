import { requireRole, checkPrivilege } from '../guards'

const STAFF = ['admin', 'guru', 'operator']
const ADMIN_GURU = ['admin', 'guru']

// The master-data pages share one page, which shows the kinds it is given.
function masterDataRoute(path, name, kinds, title) {
  return {
    path,
    name,
    component: () => import('@/pages/admin/master/MasterData.vue'),
    props: { kinds },
    beforeEnter: requireRole(STAFF),
    meta: { title },
  }
}

// The staff area: pages inside the staff layout. The bare path "/admin" is
// the staff login (see auth.js), which the router finds first.
export const adminLayoutRoute = {
  path: '/admin',
  component: () => import('@/layouts/AdminLayout.vue'),
  beforeEnter: [requireRole(STAFF), checkPrivilege],
  children: [
    { path: '', redirect: '/admin/dashboard' },
    {
      path: 'dashboard',
      name: 'AdminDashboard',
      component: () => import('@/pages/admin/AdminDashboard.vue'),
      meta: { title: 'Dashboard' },
    },
    {
      path: 'peserta',
      name: 'SiswaList',
      component: () => import('@/pages/admin/siswa/SiswaList.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Data Peserta' },
    },
    {
      path: 'peserta/create',
      name: 'SiswaCreate',
      component: () => import('@/pages/admin/siswa/Form.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Tambah Peserta' },
    },
    {
      path: 'peserta/:id',
      name: 'SiswaEdit',
      component: () => import('@/pages/admin/siswa/Form.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Edit Peserta' },
    },
    {
      path: 'ledger',
      name: 'LedgerSiswa',
      component: () => import('@/pages/admin/siswa/LedgerSiswa.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Ledger Peserta' },
    },
    masterDataRoute('level', 'LevelList', ['level', 'group'], 'Data Level & Group'),
    masterDataRoute('mapel', 'MapelList', ['mapel'], 'Data Mata Pelajaran'),
    masterDataRoute('program', 'ProgramList', ['program'], 'Data Program'),
    masterDataRoute('ruang', 'RuangList', ['ruang'], 'Data Ruangan'),
    {
      path: 'users',
      name: 'UserList',
      component: () => import('@/pages/admin/users/UserList.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Data Admin/Guru/Operator' },
    },
    {
      path: 'ujian/reset-login',
      name: 'ResetLogin',
      component: () => import('@/pages/admin/ujian/ResetLogin.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Reset Login Peserta' },
    },
    {
      path: 'ujian/pelanggaran',
      name: 'Pelanggaran',
      component: () => import('@/pages/admin/ujian/Pelanggaran.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Log Pelanggaran' },
    },
    {
      path: 'jadwal',
      name: 'JadwalList',
      component: () => import('@/pages/admin/jadwal/JadwalList.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Jadwal Ujian' },
    },
    {
      path: 'jadwal/create',
      name: 'JadwalCreate',
      component: () => import('@/pages/admin/jadwal/JadwalFormPage.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Buat Jadwal Ujian' },
    },
    {
      path: 'jadwal/:id',
      name: 'JadwalEdit',
      component: () => import('@/pages/admin/jadwal/JadwalFormPage.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Edit Jadwal Ujian' },
    },
    {
      path: 'monitor/:jadwalId?',
      name: 'MonitorUjian',
      component: () => import('@/pages/admin/monitor/MonitorUjian.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Monitor Peserta Ujian' },
    },
    {
      path: 'live-skor',
      name: 'LiveSkor',
      component: () => import('@/pages/admin/monitor/LiveSkor.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Live Skor' },
    },
    {
      path: 'koreksi',
      name: 'KoreksiList',
      component: () => import('@/pages/admin/koreksi/KoreksiList.vue'),
      beforeEnter: requireRole(ADMIN_GURU),
      meta: { title: 'Koreksi Essay' },
    },
    {
      path: '/admin/token',
      name: 'TokenIndex',
      component: () => import('@/pages/admin/token/TokenIndex.vue'),
    },
    {
      path: '/admin/jadwal/:id/token',
      name: 'TokenManagement',
      component: () => import('@/pages/admin/token/TokenManagement.vue'),
    },
    {
      path: 'jawaban',
      name: 'JawabanList',
      component: () => import('@/pages/admin/evaluasi/JawabanList.vue'),
      beforeEnter: requireRole(ADMIN_GURU),
      meta: { title: 'Jawaban Peserta' },
    },
    {
      path: 'nilai',
      name: 'NilaiList',
      component: () => import('@/pages/admin/evaluasi/NilaiList.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Nilai Peserta' },
    },
    {
      path: 'statistik',
      name: 'StatistikBankSoal',
      component: () => import('@/pages/admin/banksoal/StatistikBankSoal.vue'),
      beforeEnter: requireRole(ADMIN_GURU),
      meta: { title: 'Statistik Bank Soal' },
    },
    {
      path: 'kartu-peserta',
      name: 'KartuPeserta',
      component: () => import('@/pages/admin/cetak/KartuPeserta.vue'),
      meta: { title: 'Cetak Kartu Peserta' },
    },
    {
      path: 'kehadiran',
      name: 'Kehadiran',
      component: () => import('@/pages/admin/cetak/Kehadiran.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Daftar Kehadiran' },
    },
    {
      path: 'berita-acara',
      name: 'BeritaAcara',
      component: () => import('@/pages/admin/cetak/BeritaAcara.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Berita Acara' },
    },
    {
      path: 'peserta-aktif',
      component: () => import('@/pages/admin/ujian/PesertaAktif.vue'),
      meta: { title: 'Peserta Aktif' },
    },
    {
      path: 'config/lembaga',
      name: 'ConfigLembaga',
      component: () => import('@/pages/admin/config/ConfigLembaga.vue'),
      beforeEnter: [requireRole(STAFF), checkPrivilege],
      meta: { title: 'Konfigurasi Lembaga' },
    },
    {
      path: 'config/tampilan',
      name: 'ConfigTampilan',
      component: () => import('@/pages/admin/config/ConfigTampilan.vue'),
      beforeEnter: [requireRole(STAFF), checkPrivilege],
      meta: { title: 'Konfigurasi Tampilan' },
    },
    {
      path: 'config/keamanan',
      name: 'ConfigKeamanan',
      component: () => import('@/pages/admin/config/ConfigKeamanan.vue'),
      beforeEnter: [requireRole(STAFF), checkPrivilege],
      meta: { title: 'Konfigurasi Keamanan' },
    },
    {
      path: 'config/privilege',
      name: 'ConfigPrivilege',
      component: () => import('@/pages/admin/config/ConfigPrivilege.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Konfigurasi Privilege' },
    },
    {
      path: 'config/backup',
      name: 'BackupRestore',
      component: () => import('@/pages/admin/config/BackupRestore.vue'),
      beforeEnter: requireRole(STAFF),
      meta: { title: 'Konfigurasi Backup' },
    },
    {
      path: 'config/hapus-data',
      name: 'HapusData',
      component: () => import('@/pages/admin/config/HapusData.vue'),
      beforeEnter: requireRole('admin'),
      meta: { title: 'Hapus Data' },
    },
    {
      path: 'banksoal/generate',
      name: 'GenerateSoal',
      component: () => import('@/pages/admin/banksoal/GenerateSoal.vue'),
      beforeEnter: requireRole(ADMIN_GURU),
      meta: { title: 'Generate Soal AI' },
    },
    {
      path: 'banksoal',
      name: 'BankSoalList',
      component: () => import('@/pages/admin/banksoal/BankSoalList.vue'),
      beforeEnter: requireRole(ADMIN_GURU),
      meta: { title: 'Bank Soal' },
    },
    {
      path: 'banksoal/:id/soal',
      name: 'SoalList',
      component: () => import('@/pages/admin/banksoal/SoalList.vue'),
      beforeEnter: requireRole(ADMIN_GURU),
      meta: { title: 'Daftar Soal' },
    },
    {
      path: 'banksoal/:id/soal/create',
      name: 'SoalCreate',
      component: () => import('@/pages/admin/banksoal/SoalForm.vue'),
      beforeEnter: requireRole(ADMIN_GURU),
      meta: { title: 'Tambah Soal' },
    },
    {
      path: 'soal/:soalId/edit',
      name: 'SoalEdit',
      component: () => import('@/pages/admin/banksoal/SoalForm.vue'),
      beforeEnter: requireRole(ADMIN_GURU),
      meta: { title: 'Edit Soal' },
    },
    // The question list serves as the bank's page.
    {
      path: 'banksoal/:id',
      name: 'BankSoalDetail',
      redirect: (to) => `/admin/banksoal/${to.params.id}/soal`,
      meta: { title: 'Detail Bank Soal' },
    },
    {
      path: 'config/vostrel-admin',
      name: 'VostrelAdmin',
      component: () => import('@/pages/admin/config/VostrelAdmin.vue'),
      beforeEnter: requireRole('admin'),
      meta: { title: 'Vostrel Admin - Generator Config Vostrel' },
    },
  ],
}

// Staff pages shown without the layout.
export const adminPageRoutes = [
  {
    path: '/admin/banksoal/:id/preview',
    name: 'BankSoalPreview',
    component: () => import('@/pages/admin/banksoal/BankSoalPreview.vue'),
    beforeEnter: requireRole(ADMIN_GURU),
  },
]
