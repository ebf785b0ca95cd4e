import { getCurrentUser } from '@/lib/session'
import { loginPathFor, homePathFor } from './loginPath'

// Route guard: admits the given role or roles.
export function requireRole(roles) {
  const allowed = Array.isArray(roles) ? roles : [roles]
  return (to) => {
    const user = getCurrentUser()
    if (!user) return loginPathFor(to.path)
    if (allowed.includes(user.role)) return true
    return homePathFor(user.role)
  }
}
