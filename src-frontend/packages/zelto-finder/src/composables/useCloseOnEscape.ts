import { onMounted, onUnmounted } from 'vue'
import { closeCurrentWindow } from '../windows'

export function useCloseOnEscape(guard?: () => unknown): void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return
    if (guard && !guard()) return
    closeCurrentWindow().catch((error) => console.error('Failed to close the window:', error))
  }
  onMounted(() => window.addEventListener('keydown', onKeyDown))
  onUnmounted(() => window.removeEventListener('keydown', onKeyDown))
}
