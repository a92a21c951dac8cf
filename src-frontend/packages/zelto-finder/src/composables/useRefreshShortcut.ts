import { onMounted, onUnmounted } from 'vue'
import { isMac } from '../windows'

export function isRefreshShortcut(event: KeyboardEvent, mac: boolean): boolean {
  if (event.altKey || event.shiftKey) return false
  const r = event.key === 'r' || event.key === 'R'
  if (mac) return r && event.metaKey
  return (r && event.ctrlKey) || (event.key === 'F5' && !event.ctrlKey)
}

// The page's reload keys refresh discovery instead; the reload never runs.
export function useRefreshShortcut(refresh: () => void, allowed: () => boolean): void {
  function onKeydown(event: KeyboardEvent): void {
    if (!isRefreshShortcut(event, isMac())) return
    event.preventDefault()
    if (allowed()) refresh()
  }
  onMounted(() => window.addEventListener('keydown', onKeydown, true))
  onUnmounted(() => window.removeEventListener('keydown', onKeydown, true))
}
