import { installDocumentTitle } from './documentTitle'

export { requireRole } from './requireRole'
export { guestOnly } from './guestOnly'
export { checkPrivilege } from './checkPrivilege'

// Global hooks of the router; per-route guards are attached in the route table.
export function createRouterGuard(router) {
  installDocumentTitle(router)
}
