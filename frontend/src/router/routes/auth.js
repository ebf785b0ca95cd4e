import { guestOnly } from '../guards'

// The two login pages; a logged-in user is sent on to its dashboard.
export const authRoutes = [
  { path: '/', redirect: '/peserta/login' },
  {
    path: '/admin',
    name: 'AdminLogin',
    component: () => import('@/pages/auth/AdminLogin.vue'),
    beforeEnter: guestOnly,
  },
  {
    path: '/peserta/login',
    name: 'SiswaLogin',
    component: () => import('@/pages/auth/SiswaLogin.vue'),
    beforeEnter: guestOnly,
  },
]
