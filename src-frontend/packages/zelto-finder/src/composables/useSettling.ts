import { onMounted, onUnmounted, ref } from 'vue'

export const SETTLE_MS = 3_000

// The settling period: after a start, a refresh or the start of a sweep, the
// list is still filling, so an empty one counts as loading and the offline
// rows wait. Started at mount.
export function useSettling() {
  const isSettling = ref(true)
  let timer: ReturnType<typeof setTimeout> | undefined

  function startSettling(): void {
    isSettling.value = true
    clearTimeout(timer)
    timer = setTimeout(() => {
      isSettling.value = false
    }, SETTLE_MS)
  }

  onMounted(startSettling)
  onUnmounted(() => clearTimeout(timer))

  return { isSettling, startSettling }
}
