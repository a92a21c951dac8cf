import { ref } from 'vue'
import { invoke } from '@zelto-finder/shell'
import type { ServiceRecord, WatchEvent } from '../devices/serviceRecord'

export const MIN_REFRESH_MS = 600

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

export interface DeviceRefreshOptions {
  records: () => readonly ServiceRecord[]
  setRecords: (list: readonly ServiceRecord[]) => void
  // A sweep is being shown: no refresh meanwhile.
  isSweeping: () => boolean
  // What a refresh starts with besides emptying the records.
  onStart: () => void
  restartWatch: () => void
}

// A refresh of discovery: the list starts again empty under the generation
// that `refresh_devices` returns, and messages of older ones are dropped.
export function useDeviceRefresh(options: DeviceRefreshOptions) {
  const isLoading = ref(false)
  let generation = 0
  let refreshing = false
  let refreshQueued = false

  // Whether a watch message belongs to the list as it is now.
  const accepts = (message: WatchEvent) => !refreshing && message.generation >= generation

  async function handleRefresh(): Promise<void> {
    if (isLoading.value || options.isSweeping()) return
    refreshQueued = false
    const kept = options.records()
    isLoading.value = true
    refreshing = true
    options.onStart()
    options.setRecords([])
    const minimum = sleep(MIN_REFRESH_MS)
    try {
      generation = await invoke<number>('refresh_devices')
    } catch (error) {
      console.error('Failed to refresh devices:', error)
      options.setRecords(kept)
      // The native side may have dropped them meanwhile, and the watch's
      // removals were dropped during the call: a new watch sets them right.
      options.restartWatch()
    }
    refreshing = false
    await minimum
    isLoading.value = false
    if (refreshQueued) await handleRefresh()
  }

  // A refresh asked for while one runs or a sweep is shown waits for them.
  function requestRefresh(): void {
    if (isLoading.value || options.isSweeping()) {
      refreshQueued = true
      return
    }
    void handleRefresh()
  }

  function runQueuedRefresh(): void {
    if (refreshQueued) void handleRefresh()
  }

  return { isLoading, accepts, handleRefresh, requestRefresh, runQueuedRefresh }
}
