// Login page for a path when nobody is logged in.
export function loginPathFor(path) {
  return ['/admin', '/guru', '/operator'].some((p) => path.startsWith(p)) ? '/admin' : '/peserta/login'
}

export function homePathFor(role) {
  return ['admin', 'guru', 'operator'].includes(role) ? '/admin/dashboard' : '/peserta/dashboard'
}
