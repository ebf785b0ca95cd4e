import { getCurrentUser } from '@/lib/session'
import { decidingRoles } from '@/lib/privilege'
import { loginPathFor } from './loginPath'

const DASHBOARD = '/admin/dashboard'

// Route guard: the page privilege map decides by the first key that the
// target path begins with. The dashboard stays open to every staff role, so
// that a refused page always has somewhere to land.
export function checkPrivilege(to) {
  const user = getCurrentUser()
  if (!user) return loginPathFor(to.path)
  if (user.role === 'admin') return true
  if (to.path === DASHBOARD || to.path === `${DASHBOARD}/`) return true
  const roles = decidingRoles(to.path)
  if (roles === null) return true
  return roles.includes(user.role) ? true : DASHBOARD
}
