import type { ZfI18n } from './index'

// The page's one i18n instance, for texts looked up outside components
// (window titles, the tray and the application menu).
let current: ZfI18n | null = null

export function setGlobalI18n(i18n: ZfI18n): void {
  current = i18n
}

export function translate(key: string, named?: Record<string, unknown>): string {
  if (!current) return key
  return named ? current.global.t(key, named) : current.global.t(key)
}
