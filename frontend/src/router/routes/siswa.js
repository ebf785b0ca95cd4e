import { requireRole } from '../guards'

// The student area: pages inside the student layout.
export const siswaLayoutRoute = {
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
}

// Student pages shown without the layout.
export const siswaPageRoutes = []
