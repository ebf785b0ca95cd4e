import {
  LayoutDashboard, Database, BookOpen, CalendarClock, ClipboardCheck, Printer, Settings,
} from 'lucide-vue-next'
import { menuRoles } from '@/lib/privilege'

// The staff menu: single entries and groups of entries.
export const ADMIN_MENU = [
  { label: 'Dashboard', path: '/admin/dashboard', icon: LayoutDashboard },
  {
    label: 'Master Data', icon: Database, children: [
      { label: 'Data Peserta', path: '/admin/peserta' },
      { label: 'Level & Group', path: '/admin/level' },
      { label: 'Program', path: '/admin/program' },
      { label: 'Ruangan', path: '/admin/ruang' },
      { label: 'Mata Pelajaran', path: '/admin/mapel' },
      { label: 'Users', path: '/admin/users' },
    ],
  },
  {
    label: 'Bank Soal', icon: BookOpen, children: [
      { label: 'List Bank Soal', path: '/admin/banksoal' },
      { label: 'Generate Soal (AI)', path: '/admin/banksoal/generate' },
      { label: 'Statistik Bank Soal', path: '/admin/statistik' },
    ],
  },
  {
    label: 'Ujian', icon: CalendarClock, children: [
      { label: 'Jadwal Ujian', path: '/admin/jadwal' },
      { label: 'Token', path: '/admin/token' },
      { label: 'Monitor Ujian', path: '/admin/monitor' },
      { label: 'Live Skor', path: '/admin/live-skor' },
      { label: 'Monitor Peserta', path: '/admin/peserta-aktif' },
      { label: 'Reset Login', path: '/admin/ujian/reset-login' },
      { label: 'Log Pelanggaran', path: '/admin/ujian/pelanggaran' },
    ],
  },
  {
    label: 'Evaluasi', icon: ClipboardCheck, children: [
      { label: 'Koreksi Essay', path: '/admin/koreksi' },
      { label: 'Jawaban Peserta', path: '/admin/jawaban' },
      { label: 'Nilai Peserta', path: '/admin/nilai' },
      { label: 'Ledger Peserta', path: '/admin/ledger' },
    ],
  },
  {
    label: 'Cetak', icon: Printer, children: [
      { label: 'Kartu Peserta', path: '/admin/kartu-peserta' },
      { label: 'Daftar Kehadiran', path: '/admin/kehadiran' },
      { label: 'Berita Acara', path: '/admin/berita-acara' },
    ],
  },
  {
    label: 'Config', icon: Settings, children: [
      { label: 'Lembaga', path: '/admin/config/lembaga' },
      { label: 'Tampilan', path: '/admin/config/tampilan' },
      { label: 'Keamanan', path: '/admin/config/keamanan' },
      { label: 'Privilege', path: '/admin/config/privilege' },
      { label: 'Backup & Restore', path: '/admin/config/backup' },
      { label: 'Hapus Data', path: '/admin/config/hapus-data' },
      { label: 'Vostrel Admin', path: '/admin/config/vostrel-admin' },
    ],
  },
]

// The menu as a role sees it: entries the roles admit and the router knows,
// groups with at least one such entry.
export function visibleMenu(role, config, routeExists) {
  const allowed = (item) => routeExists(item.path) && menuRoles(item.path, config).includes(role)
  const out = []
  for (const item of ADMIN_MENU) {
    if (!item.children) {
      if (allowed(item)) out.push(item)
      continue
    }
    const children = item.children.filter(allowed)
    if (children.length) out.push({ ...item, children })
  }
  return out
}
