import { onMounted, onUnmounted } from 'vue'
import { useRouter } from 'vue-router'
import { listen, type UnlistenFn } from '@zelto-finder/shell'
import { CHILD_WINDOW_NAVIGATE } from '../windows'

// An open child window follows a newer request for it: the payload is the
// route's full path and replaces the current route.
export function useChildWindowNavigate(): void {
  const router = useRouter()
  let unlisten: UnlistenFn | null = null
  let unmounted = false
  onMounted(async () => {
    const stop = await listen<string>(CHILD_WINDOW_NAVIGATE, (event) => {
      if (typeof event.payload === 'string') void router.replace(event.payload)
    })
    if (unmounted) stop()
    else unlisten = stop
  })
  onUnmounted(() => {
    unmounted = true
    unlisten?.()
  })
}
