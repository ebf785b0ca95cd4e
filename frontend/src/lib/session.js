import api from '@/services/api'
import {
  KEY_TOKEN, KEY_USER, KEY_SISWA, KEY_SISWA_TOKEN,
  readJSON, writeJSON, removeKeys,
} from './storage'

export const STAFF_ROLES = ['admin', 'guru', 'operator']

export function isStaffRole(role) {
  return STAFF_ROLES.includes(role)
}

// The current user is read from storage on every call: the staff user when
// one is stored, else the student (role "siswa"), else null.
export function getCurrentUser() {
  const user = readJSON(KEY_USER)
  if (user && typeof user === 'object') return user
  const siswa = readJSON(KEY_SISWA)
  if (siswa && typeof siswa === 'object') return { ...siswa, role: 'siswa' }
  return null
}

export function isLoggedIn() {
  return getCurrentUser() !== null
}

export function hasRole(roles) {
  const user = getCurrentUser()
  if (!user) return false
  const list = Array.isArray(roles) ? roles : [roles]
  return list.includes(user.role)
}

function failureBody(err) {
  const body = err?.response?.data
  return body && typeof body === 'object' ? body : { error: 'Login gagal' }
}

export async function loginStaff(email, password) {
  try {
    const { data } = await api.post('/api/auth/admin/login', { email, password })
    if (data?.token) localStorage.setItem(KEY_TOKEN, data.token)
    if (data?.user) writeJSON(KEY_USER, data.user)
    return data
  } catch (err) {
    throw failureBody(err)
  }
}

export async function loginPeserta(siswaId, password) {
  try {
    const { data } = await api.post('/api/auth/peserta/login', { siswa_id: siswaId, password })
    const siswa = data?.data || data?.siswa
    if (siswa) {
      writeJSON(KEY_SISWA, siswa)
      if (siswa.token) localStorage.setItem(KEY_SISWA_TOKEN, siswa.token)
    }
    return data
  } catch (err) {
    throw failureBody(err)
  }
}

// Ends both kinds of session; the stored privilege map survives.
export function clearSession() {
  removeKeys(KEY_TOKEN, KEY_USER, KEY_SISWA, KEY_SISWA_TOKEN)
}

export function clearStudentSession() {
  removeKeys(KEY_SISWA_TOKEN, KEY_SISWA)
}

export function clearStaffSession() {
  removeKeys(KEY_TOKEN, KEY_USER)
}

// The redirect query of a login page when it names a path of this
// application; anything else (another origin, a scheme) is ignored.
export function localRedirect(value) {
  if (typeof value !== 'string') return ''
  if (!value.startsWith('/') || value.startsWith('//') || value.startsWith('/\\')) return ''
  return value
}
