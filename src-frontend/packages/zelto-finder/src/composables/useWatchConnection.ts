import { onMounted, onUnmounted, ref } from 'vue'
import { Channel, invoke } from '@zelto-finder/shell'
import type { WatchEvent } from '../devices/serviceRecord'

export const WATCH_RETRY_BASE_MS = 1_000
export const WATCH_RETRY_MAX_MS = 30_000
export const WATCH_CHECK_INTERVAL_MS = 5_000
export const WATCH_SILENCE_LIMIT_MS = 15_000

// The `watch_devices` channel: one attempt at a time, a new one after an
// attempt ends (backing off while none brings a message) and at once when
// the current one has been silent too long. Each attempt gets its own
// handler from `receiver`; the first attempt starts at mount.
export function useWatchConnection(receiver: () => (message: WatchEvent) => void) {
  const isDisconnected = ref(false)
  let lastMessageAt = Date.now()
  let retryCount = 0
  let unmounted = false
  let retryTimer: ReturnType<typeof setTimeout> | undefined
  let silenceCheck: ReturnType<typeof setInterval> | undefined
  let disownCurrent: (() => void) | undefined

  async function startAttempt(): Promise<void> {
    if (unmounted) return
    disownCurrent?.()
    let active = true
    let disowned = false
    disownCurrent = () => {
      active = false
      disowned = true
    }
    lastMessageAt = Date.now()
    const receive = receiver()
    const channel = new Channel<WatchEvent>((message) => {
      if (!active || unmounted) return
      lastMessageAt = Date.now()
      isDisconnected.value = false
      retryCount = 0
      if (message) receive(message)
    })
    try {
      await invoke('watch_devices', { onEvent: channel })
    } catch (error) {
      console.error('watch_devices ended unexpectedly:', error)
    }
    // The native watch has ended: nothing more comes on this channel.
    channel.close()
    if (disowned || unmounted) return
    active = false
    const delay = Math.min(WATCH_RETRY_BASE_MS * 2 ** retryCount, WATCH_RETRY_MAX_MS)
    retryCount += 1
    retryTimer = setTimeout(() => void startAttempt(), delay)
  }

  function restartWatch(): void {
    clearTimeout(retryTimer)
    void startAttempt()
  }

  function checkSilence(): void {
    if (Date.now() - lastMessageAt <= WATCH_SILENCE_LIMIT_MS) return
    isDisconnected.value = true
    retryCount = 0
    restartWatch()
  }

  onMounted(() => {
    void startAttempt()
    silenceCheck = setInterval(checkSilence, WATCH_CHECK_INTERVAL_MS)
  })
  onUnmounted(() => {
    unmounted = true
    clearTimeout(retryTimer)
    clearInterval(silenceCheck)
  })

  return { isDisconnected, restartWatch }
}
