import { getCurrentUser } from '@/lib/session'
import { homePathFor } from './loginPath'

// Route guard of the login pages: a logged-in user goes to its dashboard.
export function guestOnly() {
  const user = getCurrentUser()
  if (user) return homePathFor(user.role)
  return true
}
