import { onMounted, onUnmounted } from 'vue'
import { hasShortcutModifier } from './shortcutModifier'

// Shortcuts stop here, so no focused element acts on them as well; select-all
// works only inside text fields.
export function useModifierKeyGuard(): void {
  function onKeydown(event: KeyboardEvent): void {
    if (!hasShortcutModifier(event)) return
    event.stopPropagation()
    if (event.key !== 'a') return
    const active = document.activeElement
    if (active instanceof Element && active.closest('input, textarea')) return
    event.preventDefault()
  }
  onMounted(() => window.addEventListener('keydown', onKeydown, true))
  onUnmounted(() => window.removeEventListener('keydown', onKeydown, true))
}
