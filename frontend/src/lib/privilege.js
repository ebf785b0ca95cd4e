import { KEY_PRIVILEGE, readJSON } from './storage.js'

const AGO = ['admin', 'guru', 'operator']
const AO = ['admin', 'operator']
const AG = ['admin', 'guru']
const A = ['admin']

// Built-in page privileges of the staff area, in deciding order.
export const DEFAULT_PRIVILEGES = Object.freeze({
  '/admin/dashboard': AGO,
  '/admin/peserta': AO,
  '/admin/level': AO,
  '/admin/program': AO,
  '/admin/ruang': AO,
  '/admin/mapel': AO,
  '/admin/users': A,
  '/admin/banksoal': AG,
  '/admin/banksoal/generate': AG,
  '/admin/statistik': AG,
  '/admin/jadwal': AGO,
  '/admin/token': AGO,
  '/admin/monitor': AGO,
  '/admin/live-skor': AGO,
  '/admin/peserta-aktif': AO,
  '/admin/ujian/reset-login': AO,
  '/admin/ujian/pelanggaran': AGO,
  '/admin/koreksi': AG,
  '/admin/jawaban': AG,
  '/admin/nilai': AGO,
  '/admin/ledger': AGO,
  '/admin/kartu-peserta': AO,
  '/admin/kehadiran': AO,
  '/admin/berita-acara': AO,
  '/admin/config/lembaga': A,
  '/admin/config/tampilan': A,
  '/admin/config/keamanan': A,
  '/admin/config/privilege': A,
  '/admin/config/backup': A,
  '/admin/config/hapus-data': A,
  '/admin/config/vostrel-admin': A,
})

function isPrivilegeMap(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v)
}

// The stored map, or null when none is stored or it does not parse.
export function storedPrivileges() {
  const v = readJSON(KEY_PRIVILEGE)
  return isPrivilegeMap(v) ? v : null
}

// Defaults overlaid key by key with the stored map, as ordered entries:
// default keys first, then keys only the stored map has.
export function mergedPrivilegeEntries(stored = storedPrivileges()) {
  const entries = Object.keys(DEFAULT_PRIVILEGES).map((k) => [
    k,
    stored && Array.isArray(stored[k]) ? stored[k] : DEFAULT_PRIVILEGES[k],
  ])
  if (stored) {
    for (const [k, v] of Object.entries(stored)) {
      if (!(k in DEFAULT_PRIVILEGES) && Array.isArray(v)) entries.push([k, v])
    }
  }
  return entries
}

// Roles of the first key the path begins with (a plain prefix test), or null
// when no key matches.
export function decidingRoles(path, entries = mergedPrivilegeEntries()) {
  const target = path.length > 1 && path.endsWith('/') ? path.slice(0, -1) : path
  for (const [key, roles] of entries) {
    if (target.startsWith(key)) return roles
  }
  return null
}

// Roles of a menu entry: the server's list for exactly that path, else the
// built-in list, else admin alone.
export function menuRoles(path, config) {
  if (config && Array.isArray(config[path])) return config[path]
  return DEFAULT_PRIVILEGES[path] || A
}
