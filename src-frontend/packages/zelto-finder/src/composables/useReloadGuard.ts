import { onMounted, onUnmounted } from 'vue'

export function isReloadKey(event: KeyboardEvent): boolean {
  if (event.altKey) return false
  if (event.key === 'F5') return true
  return (event.key === 'r' || event.key === 'R') && (event.ctrlKey || event.metaKey)
}

function allowsContextMenu(event: MouseEvent): boolean {
  const target = event.target instanceof Element ? event.target : null
  if (target?.closest('input, textarea')) return true
  return (window.getSelection()?.toString() ?? '') !== ''
}

// A reload would start the window's front end over, so reload keys only lose
// their default action; other listeners (the Refresh shortcut) still see them.
export function useReloadGuard(): void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (isReloadKey(event)) event.preventDefault()
  }
  const onContextMenu = (event: MouseEvent) => {
    if (!allowsContextMenu(event)) event.preventDefault()
  }
  onMounted(() => {
    window.addEventListener('keydown', onKeyDown, true)
    window.addEventListener('contextmenu', onContextMenu, true)
  })
  onUnmounted(() => {
    window.removeEventListener('keydown', onKeyDown, true)
    window.removeEventListener('contextmenu', onContextMenu, true)
  })
}
