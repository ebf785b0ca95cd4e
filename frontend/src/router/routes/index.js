import { authRoutes } from './auth'
import { adminLayoutRoute, adminPageRoutes } from './admin'
import { siswaLayoutRoute, siswaPageRoutes } from './siswa'

// Top-level order: the logins, the two layouts, the pages without a layout,
// and the catch-all last.
export const routes = [
  ...authRoutes,
  adminLayoutRoute,
  siswaLayoutRoute,
  ...adminPageRoutes,
  ...siswaPageRoutes,
  {
    path: '/:pathMatch(.*)*',
    name: 'NotFound',
    component: () => import('@/pages/NotFound.vue'),
  },
]
