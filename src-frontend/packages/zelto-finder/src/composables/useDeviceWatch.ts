import { computed, onMounted, onUnmounted, ref, shallowRef } from 'vue'
import { Channel, invoke, listen, openUrl, type UnlistenFn } from '@zelto-finder/shell'
import { listInterfaces, pickDefaultInterface } from '../networkInterfaces'
import { chosenAddress, rowsFromRecords, type DeviceRow } from '../devices/deviceRow'
import { deviceUrl } from '../devices/deviceUrl'
import type { ScanProgress, ServiceRecord, WatchEvent } from '../devices/serviceRecord'

export const MIN_REFRESH_MS = 600
export const SETTLE_MS = 3_000
export const PROGRESS_TRANSITION_MS = 1_000
export const PROGRESS_HIDE_DELAY_MS = PROGRESS_TRANSITION_MS + 300
export const WATCH_RETRY_BASE_MS = 1_000
export const WATCH_RETRY_MAX_MS = 30_000
export const WATCH_CHECK_INTERVAL_MS = 5_000
export const WATCH_SILENCE_LIMIT_MS = 15_000

export interface ScanRangeTexts {
  from: string
  to: string
}

type Timer = ReturnType<typeof setTimeout>

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

async function fetchScanRange(): Promise<ScanRangeTexts | null> {
  try {
    const range = await invoke<[string, string] | null>('get_scan_range')
    return Array.isArray(range) && range.length === 2 ? { from: range[0], to: range[1] } : null
  } catch {
    return null
  }
}

export function useDeviceWatch() {
  // The held records by id, in order of first arrival. A message changes the
  // map in place; the list and its rows are made again once per rendering,
  // however many messages one delivery of the shell brought.
  const held = new Map<string, ServiceRecord>()
  const changes = shallowRef(0)
  const records = computed(() => {
    void changes.value
    return [...held.values()]
  })
  const deviceRows = computed(() => rowsFromRecords(records.value))
  const selectedId = ref<string | null>(null)
  const addressIndexByDevice = ref(new Map<string, number>())
  const isLoading = ref(false)
  const isSettling = ref(true)
  const isDisconnected = ref(false)
  const chosenRange = ref<ScanRangeTexts | null>(null)
  const defaultRange = ref<ScanRangeTexts | null>(null)
  const scanRange = computed(() => chosenRange.value ?? defaultRange.value ?? null)
  const scanProgress = ref<ScanProgress | null>(null)

  let generation = 0
  let refreshing = false
  let lastMessageAt = Date.now()
  let retryCount = 0
  let refreshQueued = false
  let unmounted = false
  let retryTimer: Timer | undefined
  let settleTimer: Timer | undefined
  let hideTimer: Timer | undefined
  let silenceCheck: ReturnType<typeof setInterval> | undefined
  let disownCurrent: (() => void) | undefined
  const subscriptions: UnlistenFn[] = []

  function setRecords(list: readonly ServiceRecord[]): void {
    held.clear()
    for (const record of list) held.set(record.id, record)
    changes.value++
  }

  function clearDevices(): void {
    selectedId.value = null
    addressIndexByDevice.value.clear()
    setRecords([])
  }

  function startSettling(): void {
    isSettling.value = true
    clearTimeout(settleTimer)
    settleTimer = setTimeout(() => {
      isSettling.value = false
    }, SETTLE_MS)
  }

  async function updateDefaultRange(): Promise<void> {
    const picked = pickDefaultInterface(await listInterfaces())
    defaultRange.value = picked ? { from: picked.range_start, to: picked.range_end } : null
  }

  // A held id keeps its place in the map: replaced in place, else appended.
  function upsert(record: ServiceRecord): void {
    held.set(record.id, record)
    changes.value++
  }

  function remove(id: string): void {
    if (!held.delete(id)) return
    changes.value++
    addressIndexByDevice.value.delete(id)
    if (selectedId.value === id) selectedId.value = null
  }

  function apply(message: WatchEvent): void {
    if (message.type === 'upsert') upsert(message.service)
    else if (message.type === 'removed') remove(message.id)
  }

  // A new native watch starts with nothing sent and never sends `removed` for a
  // device that left before it began; its first look sends every record there is.
  function keepOnly(ids: ReadonlySet<string>): void {
    for (const id of [...held.keys()]) if (!ids.has(id)) remove(id)
  }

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
    // What this attempt has brought: at its first heartbeat, anything else is gone.
    const sent = new Set<string>()
    let reconciled = false
    const channel = new Channel<WatchEvent>((message) => {
      if (!active || unmounted) return
      lastMessageAt = Date.now()
      isDisconnected.value = false
      retryCount = 0
      if (refreshing || !message || message.generation < generation) return
      if (message.type === 'upsert') sent.add(message.service.id)
      else if (message.type === 'heartbeat' && !reconciled) {
        reconciled = true
        keepOnly(sent)
      }
      apply(message)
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

  async function handleRefresh(): Promise<void> {
    if (isLoading.value || scanProgress.value) return
    refreshQueued = false
    const kept = records.value
    isLoading.value = true
    refreshing = true
    startSettling()
    void updateDefaultRange()
    clearDevices()
    const minimum = sleep(MIN_REFRESH_MS)
    try {
      generation = await invoke<number>('refresh_devices')
    } catch (error) {
      console.error('Failed to refresh devices:', error)
      setRecords(kept)
      // The native side may have dropped them meanwhile, and the watch's
      // removals were dropped during the call: a new watch sets them right.
      restartWatch()
    }
    refreshing = false
    await minimum
    isLoading.value = false
    if (refreshQueued) await handleRefresh()
  }

  function requestRefresh(): void {
    if (isLoading.value || scanProgress.value) {
      refreshQueued = true
      return
    }
    void handleRefresh()
  }

  function handleConnectDevice(row: DeviceRow | null | undefined): void {
    if (!row) return
    const address = chosenAddress(row, addressIndexByDevice.value)
    if (!address) return
    const url = deviceUrl(address.ipV4, row.port)
    if (url) openUrl(url).catch(() => {})
  }

  async function subscribe(): Promise<void> {
    const on = async <T>(event: string, handler: (payload: T) => void) => {
      const unlisten = await listen<T>(event, (e) => handler(e.payload))
      if (unmounted) unlisten()
      else subscriptions.push(unlisten)
    }
    await on('scan-range-changed', async () => {
      chosenRange.value = await fetchScanRange()
      requestRefresh()
    })
    await on('scan-started', () => {
      clearDevices()
      clearTimeout(hideTimer)
      scanProgress.value = { done: 0, total: 0 }
      startSettling()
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
        if (refreshQueued) void handleRefresh()
      }, PROGRESS_HIDE_DELAY_MS)
    })
    await on<boolean>('shell:window-focus', (focused) => {
      if (focused) void updateDefaultRange()
    })
  }

  onMounted(() => {
    startSettling()
    void startAttempt()
    silenceCheck = setInterval(checkSilence, WATCH_CHECK_INTERVAL_MS)
  })
  onMounted(async () => {
    chosenRange.value = await fetchScanRange()
    await updateDefaultRange()
    if (unmounted) return
    await subscribe().catch((error) => console.error('Failed to listen for scan events:', error))
  })
  onUnmounted(() => {
    unmounted = true
    clearTimeout(retryTimer)
    clearTimeout(settleTimer)
    clearTimeout(hideTimer)
    clearInterval(silenceCheck)
    for (const unlisten of subscriptions.splice(0)) unlisten()
  })

  return {
    isLoading,
    isSettling,
    isDisconnected,
    scanRange,
    scanProgress,
    deviceRows,
    selectedId,
    addressIndexByDevice,
    handleRefresh,
    handleConnectDevice,
  }
}
