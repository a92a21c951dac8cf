import { describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { preloadRoute, routes } from '../src/router'

// A router with the real table's paths whose page loaders only count calls.
function countingRouter() {
  const loads: Record<string, number> = {}
  const table = routes.map((route) => {
    if (!('component' in route) || typeof route.component !== 'function') return route
    const name = String(route.name)
    return {
      ...route,
      component: () => {
        loads[name] = (loads[name] ?? 0) + 1
        return Promise.resolve({ default: { name, render: () => null } })
      },
    }
  })
  return { router: createRouter({ history: createMemoryHistory(), routes: table }), loads }
}

describe('preloadRoute', () => {
  it.each([
    ['/', { finder: 1 }],
    ['/about', { about: 1 }],
    ['/scan', { scan: 1 }],
    ['/update?version=2.0.0&failed=1', { update: 1 }],
    // A redirect names no page of its own; the router's navigation loads "/".
    ['/elsewhere', {}],
  ])('loads only the page of %s', (path, expected) => {
    const { router, loads } = countingRouter()
    preloadRoute(router, path)
    expect(loads).toEqual(expected)
  })

  it('leaves a failed load to the navigation that follows', async () => {
    let attempts = 0
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        {
          path: '/',
          component: () =>
            ++attempts === 1
              ? Promise.reject(new Error('not loaded'))
              : Promise.resolve({ default: { render: () => null } }),
        },
      ],
    })
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    try {
      preloadRoute(router, '/')
      await router.push('/')
      await new Promise((resolve) => setTimeout(resolve, 0))
    } finally {
      process.off('unhandledRejection', unhandled)
    }
    expect(attempts).toBe(2)
    expect(router.currentRoute.value.path).toBe('/')
    expect(unhandled).not.toHaveBeenCalled()
  })
})
