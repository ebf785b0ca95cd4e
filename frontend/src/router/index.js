import { createRouter, createWebHistory } from 'vue-router'
import { routes } from './routes/index.js'
import { createRouterGuard } from './guards'

const router = createRouter({
  history: createWebHistory(),
  routes,
})

createRouterGuard(router)

export default router
