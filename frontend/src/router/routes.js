import { requireRole, guestOnly, checkPrivilege } from './guards'

const STAFF = ['admin', 'guru', 'operator']

export const routes = [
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
  {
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
  },
  {
    path: '/peserta',
    component: () => import('@/layouts/SiswaLayout.vue'),
    beforeEnter: requireRole('siswa'),
    children: [
      { path: '', redirect: '/peserta/dashboard' },
      {
        path: 'dashboard',
        name: 'SiswaDashboard',
        component: () => import('@/pages/siswa/SiswaDashboard.vue'),
        meta: { title: 'Dashboard' },
      },
    ],
  },
  {
    path: '/:pathMatch(.*)*',
    name: 'NotFound',
    component: () => import('@/pages/NotFound.vue'),
  },
]
