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
    {
      path: 'hasil',
      name: 'SiswaHasil',
      component: () => import('@/pages/siswa/SiswaHasil.vue'),
      meta: { title: 'Hasil Ujian' },
    },
    {
      path: 'hasil/:id',
      name: 'SiswaHasilDetail',
      component: () => import('@/pages/siswa/SiswaHasilDetail.vue'),
      meta: { title: 'Detail Hasil Ujian' },
    },
    {
      path: 'progress',
      name: 'SiswaProgress',
      component: () => import('@/pages/siswa/SiswaProgress.vue'),
      meta: { title: 'Progress Nilai' },
    },
  ],
}

// Student pages shown without the layout.
export const siswaPageRoutes = [
  {
    path: '/peserta/ujian/:id',
    name: 'SiswaUjian',
    component: () => import('@/pages/siswa/SiswaUjian.vue'),
    beforeEnter: requireRole('siswa'),
    meta: { title: 'Ujian' },
  },
]
