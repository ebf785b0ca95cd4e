import { requireRole, checkPrivilege } from '../guards'

const STAFF = ['admin', 'guru', 'operator']

// The staff area: pages inside the staff layout. The bare path "/admin" is
// the staff login (see auth.js), which the router finds first.
export const adminLayoutRoute = {
  path: '/admin',
  component: () => import('@/layouts/AdminLayout.vue'),
  beforeEnter: [requireRole(STAFF), checkPrivilege],
  children: [
    { path: '', redirect: '/admin/dashboard' },
    {
      path: 'dashboard',
      name: 'AdminDashboard',
      component: () => import('@/pages/admin/AdminDashboard.vue'),
      meta: { title: 'Dashboard' },
    },
  ],
}

// Staff pages shown without the layout.
export const adminPageRoutes = []
