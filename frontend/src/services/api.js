import axios from 'axios'
import { KEY_TOKEN, KEY_SISWA_TOKEN, removeKeys, KEY_SISWA, KEY_USER } from '@/lib/storage'

// The one HTTP client of the application; every call is same-origin.
const api = axios.create({
  baseURL: '',
  headers: { 'Content-Type': 'application/json' },
  withCredentials: true,
  // The credential is the bearer token; no XSRF cookie exists to copy, and
  // looking for one would delay every request past the page's next task.
  withXSRFToken: false,
})

// Synchronous, so that a request leaves in the same task as the call and
// before the page re-renders (the exam page saves an answer, then shows
// the next question).
api.interceptors.request.use((config) => {
  const url = config.url || ''
  if (url.includes('/api/peserta/ujian/')) {
    config.headers['Cache-Control'] = 'no-cache, no-store, must-revalidate'
    config.headers['Pragma'] = 'no-cache'
    config.headers['Expires'] = '0'
  }
  // A student session wins over a staff one held in the same browser.
  const bearer = localStorage.getItem(KEY_SISWA_TOKEN) || localStorage.getItem(KEY_TOKEN)
  if (bearer) config.headers['Authorization'] = `Bearer ${bearer}`
  return config
}, null, { synchronous: true })

// Requests whose pages show a refused credential themselves.
const SELF_HANDLED_401 = [
  'validate-token',
  'verify-logout-code',
  '/api/auth/peserta/login',
  '/api/auth/admin/login',
  'generate-soal',
  'save-generated',
]

// Full page load; several failing requests of one page lead to one load.
let leaving = false
function load(path) {
  if (leaving) return
  leaving = true
  window.location.href = path
}

function handleUnauthorized(url, body) {
  if (SELF_HANDLED_401.some((part) => url.includes(part))) return
  const here = window.location.pathname
  if (body && body.session_replaced === true) {
    removeKeys(KEY_SISWA_TOKEN, KEY_SISWA)
    load('/peserta/login?reason=session_replaced')
  } else if (here.includes('/peserta') || localStorage.getItem(KEY_SISWA_TOKEN)) {
    removeKeys(KEY_SISWA_TOKEN, KEY_SISWA)
    if (!here.includes('/peserta/login')) load('/peserta/login')
  } else {
    removeKeys(KEY_TOKEN, KEY_USER)
    if (here !== '/admin') load('/admin')
  }
}

function handleForbidden(body) {
  console.warn('Akses ditolak:', body)
  if (body && body.error === 'Account is blocked' && localStorage.getItem(KEY_SISWA_TOKEN)) {
    removeKeys(KEY_SISWA_TOKEN, KEY_SISWA)
    if (!window.location.pathname.includes('/peserta/login')) load('/peserta/login')
  }
}

api.interceptors.response.use(
  (response) => response,
  (error) => {
    const status = error?.response?.status
    const body = error?.response?.data
    const url = error?.config?.url || ''
    if (status === 401) handleUnauthorized(url, body)
    else if (status === 403) handleForbidden(body)
    return Promise.reject(error)
  },
)

export default api
