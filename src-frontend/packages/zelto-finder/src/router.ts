import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'finder', component: () => import('./pages/finder/index.vue') },
  { path: '/about', name: 'about', component: () => import('./pages/about/index.vue') },
  { path: '/scan', name: 'scan', component: () => import('./pages/scan/index.vue') },
  { path: '/update', name: 'update', component: () => import('./pages/update/index.vue') },
  { path: '/:pathMatch(.*)*', redirect: '/' },
]

export const router = createRouter({ history: createWebHashHistory(), routes })
