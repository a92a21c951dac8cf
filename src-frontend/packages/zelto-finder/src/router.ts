import { createRouter, createWebHashHistory, type Router, type RouteRecordRaw } from 'vue-router'

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'finder', component: () => import('./pages/finder/index.vue') },
  { path: '/about', name: 'about', component: () => import('./pages/about/index.vue') },
  { path: '/scan', name: 'scan', component: () => import('./pages/scan/index.vue') },
  { path: '/update', name: 'update', component: () => import('./pages/update/index.vue') },
  { path: '/:pathMatch(.*)*', redirect: '/' },
]

export const router = createRouter({ history: createWebHashHistory(), routes })

// Starts loading the page code of the route at `path`, so that it arrives
// while the start-up still waits for its message table; the router's first
// navigation then finds the module already loaded. A failure is left to
// that navigation, which loads the module again.
export function preloadRoute(target: Router, path: string): void {
  for (const record of target.resolve(path).matched) {
    for (const component of Object.values(record.components ?? {})) {
      if (typeof component === 'function') {
        ;(component as () => Promise<unknown>)().catch(() => undefined)
      }
    }
  }
}
