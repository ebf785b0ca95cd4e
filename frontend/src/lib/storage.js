// Keys of the browser storage; the only state the application keeps.
export const KEY_TOKEN = 'token'
export const KEY_USER = 'user'
export const KEY_SISWA = 'siswa'
export const KEY_SISWA_TOKEN = 'siswa_token'
export const KEY_PRIVILEGE = 'privilege_config'

export function readJSON(key) {
  const raw = localStorage.getItem(key)
  if (raw == null) return null
  try {
    return JSON.parse(raw)
  } catch {
    return null
  }
}

export function writeJSON(key, value) {
  localStorage.setItem(key, JSON.stringify(value))
}

export function removeKeys(...keys) {
  for (const k of keys) localStorage.removeItem(k)
}

// Session storage (one tab): the exam page's answers not yet stored by the
// server, per exam and login (see composables/useSaveQueue.js).
export const KEY_SAVE_QUEUE = 'exam_save_queue'
