import { computed, onMounted, onUnmounted, ref } from 'vue'
import { invoke, listen, type UnlistenFn } from '@zelto-finder/shell'
import { listInterfaces, pickDefaultInterface } from '../networkInterfaces'
import type { ScanProgress } from '../devices/serviceRecord'

export const PROGRESS_TRANSITION_MS = 1_000
export const PROGRESS_HIDE_DELAY_MS = PROGRESS_TRANSITION_MS + 300

export interface ScanRangeTexts {
  from: string
  to: string
}

export interface ScanEventOptions {
  // The scan range has changed.
  onRangeChanged: () => void
  // A sweep has started.
  onSweepStarted: () => void
  // The progress bar of a finished sweep is gone.
  onSweepHidden: () => void
}

async function fetchScanRange(): Promise<ScanRangeTexts | null> {
  try {
    const range = await invoke<[string, string] | null>('get_scan_range')
    return Array.isArray(range) && range.length === 2 ? { from: range[0], to: range[1] } : null
  } catch {
    return null
  }
}

// The scan range the footer shows (the chosen one, else the default
// interface's host range) and a sweep's progress, from the native side's
// broadcast events and the window's focus.
export function useScanEvents(options: ScanEventOptions) {
  const chosenRange = ref<ScanRangeTexts | null>(null)
  const defaultRange = ref<ScanRangeTexts | null>(null)
  const scanRange = computed(() => chosenRange.value ?? defaultRange.value ?? null)
  const scanProgress = ref<ScanProgress | null>(null)
  let unmounted = false
  let hideTimer: ReturnType<typeof setTimeout> | undefined
  const subscriptions: UnlistenFn[] = []

  async function updateDefaultRange(): Promise<void> {
    const picked = pickDefaultInterface(await listInterfaces())
    defaultRange.value = picked ? { from: picked.range_start, to: picked.range_end } : null
  }

  async function subscribe(): Promise<void> {
    const on = async <T>(event: string, handler: (payload: T) => void) => {
      const unlisten = await listen<T>(event, (e) => handler(e.payload))
      if (unmounted) unlisten()
      else subscriptions.push(unlisten)
    }
    await on('scan-range-changed', async () => {
      chosenRange.value = await fetchScanRange()
      options.onRangeChanged()
    })
    await on('scan-started', () => {
      options.onSweepStarted()
      clearTimeout(hideTimer)
      scanProgress.value = { done: 0, total: 0 }
    })
    await on<ScanProgress>('scan-progress', (progress) => {
      scanProgress.value = progress
    })
    await on('scan-finished', () => {
      if (scanProgress.value)
        scanProgress.value = { ...scanProgress.value, done: scanProgress.value.total }
      clearTimeout(hideTimer)
      hideTimer = setTimeout(() => {
        scanProgress.value = null
        options.onSweepHidden()
      }, PROGRESS_HIDE_DELAY_MS)
    })
    await on<boolean>('shell:window-focus', (focused) => {
      if (focused) void updateDefaultRange()
    })
  }

  onMounted(async () => {
    chosenRange.value = await fetchScanRange()
    await updateDefaultRange()
    if (unmounted) return
    await subscribe().catch((error) => console.error('Failed to listen for scan events:', error))
  })
  onUnmounted(() => {
    unmounted = true
    clearTimeout(hideTimer)
    for (const unlisten of subscriptions.splice(0)) unlisten()
  })

  return { scanRange, scanProgress, updateDefaultRange }
}
