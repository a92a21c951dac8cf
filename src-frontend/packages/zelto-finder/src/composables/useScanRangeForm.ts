import { computed, nextTick, onMounted, ref, watch } from 'vue'
import { invoke } from '@zelto-finder/shell'
import {
  ipv4ToNumber,
  isValidIpv4,
  listInterfaces,
  pickDefaultInterface,
  type NetworkInterface,
} from '../networkInterfaces'
import { readSetting, writeSetting } from '../settings'
import { closeCurrentWindow } from '../windows'
import {
  SAVED_RANGES_KEY,
  countUncoveredAddresses,
  interfaceChoices,
  maxSweepHosts,
  parseSavedRanges,
  type SavedRange,
} from '../pages/scan/scanRange'

export function useScanRangeForm() {
  const interfaces = ref<NetworkInterface[]>([])
  // An interface with two IPv4 addresses is listed twice under one name, so
  // the choice is the entry's place in the list.
  const selectedInterfaceIndex = ref<number | null>(null)
  const savedRanges = ref<SavedRange[]>([])
  const from = ref('')
  const to = ref('')
  const errorMessage = ref('')
  const selectValue = ref<number | null>(null)

  const currentInterface = computed(() =>
    selectedInterfaceIndex.value === null
      ? undefined
      : interfaces.value[selectedInterfaceIndex.value],
  )
  const selectedInterface = computed(() => currentInterface.value?.name ?? '')
  const interfaceOptions = computed(() => interfaceChoices(interfaces.value))

  const selectedRangeIndex = computed<number | null>(() => {
    const index = savedRanges.value.findIndex((r) => r.from === from.value && r.to === to.value)
    return index < 0 ? null : index
  })
  const isCurrentRangeSaved = computed(() => selectedRangeIndex.value !== null)

  const bothValid = computed(() => isValidIpv4(from.value) && isValidIpv4(to.value))
  const inOrder = computed(
    () => bothValid.value && ipv4ToNumber(from.value) <= ipv4ToNumber(to.value),
  )
  const uncovered = computed(() =>
    inOrder.value ? countUncoveredAddresses(from.value, to.value, interfaces.value) : 0,
  )
  const isValidRange = computed(() => inOrder.value && uncovered.value <= maxSweepHosts)
  const isRangeTooLarge = computed(() => inOrder.value && uncovered.value > maxSweepHosts)
  const isFromMalformed = computed(() => from.value !== '' && !isValidIpv4(from.value))
  const isToMalformed = computed(() => to.value !== '' && !isValidIpv4(to.value))
  const isRangeMalformed = computed(
    () =>
      !isFromMalformed.value &&
      !isToMalformed.value &&
      from.value !== '' &&
      to.value !== '' &&
      !isValidRange.value,
  )

  watch(selectedRangeIndex, (index) => (selectValue.value = index), { immediate: true })
  watch([from, to], () => (errorMessage.value = ''))

  function fillFromInterface(): void {
    from.value = currentInterface.value?.range_start ?? ''
    to.value = currentInterface.value?.range_end ?? ''
  }

  function handleSelectInterface(index: number): void {
    selectedInterfaceIndex.value = index
    fillFromInterface()
  }

  async function handleSelectSavedRange(choice: number | null): Promise<void> {
    selectValue.value = choice
    const range = choice === null ? undefined : savedRanges.value[choice]
    if (range) {
      from.value = range.from
      to.value = range.to
    } else {
      fillFromInterface()
    }
    // The select shows the first saved entry equal to the fields, whatever was picked.
    await nextTick()
    selectValue.value = selectedRangeIndex.value
  }

  function store(list: SavedRange[]): void {
    savedRanges.value = list
    void writeSetting(SAVED_RANGES_KEY, list)
  }

  function handleSave(): void {
    if (!isValidRange.value) return
    const rest = savedRanges.value.filter((r) => r.from !== from.value || r.to !== to.value)
    store([{ from: from.value, to: to.value }, ...rest])
  }

  function handleDeleteSavedRange(): void {
    const index = selectedRangeIndex.value
    if (index === null) return
    store(savedRanges.value.filter((_, i) => i !== index))
  }

  function handleReset(): void {
    fillFromInterface()
    errorMessage.value = ''
  }

  async function closeWindow(): Promise<void> {
    try {
      await closeCurrentWindow()
    } catch (error) {
      console.error('Failed to close the window:', error)
    }
  }

  async function handleScan(): Promise<void> {
    if (!isValidRange.value) return
    try {
      await invoke('set_scan_range', { from: from.value, to: to.value })
    } catch (error) {
      // The native text is the user's message, word for word.
      errorMessage.value = String(error)
      return
    }
    await closeWindow()
  }

  async function start(): Promise<void> {
    const [ranges, list] = await Promise.all([
      readSetting(SAVED_RANGES_KEY, parseSavedRanges),
      listInterfaces(),
    ])
    savedRanges.value = ranges
    interfaces.value = list
    const preferred = pickDefaultInterface(list)
    if (preferred) handleSelectInterface(list.indexOf(preferred))
    let inForce: unknown = null
    try {
      inForce = await invoke('get_scan_range')
    } catch {
      // the default interface's range stays
    }
    if (Array.isArray(inForce) && inForce.length === 2) {
      from.value = String(inForce[0])
      to.value = String(inForce[1])
    }
  }

  onMounted(() => void start())

  return {
    interfaces,
    interfaceOptions,
    selectedInterfaceIndex,
    selectedInterface,
    currentInterface,
    savedRanges,
    from,
    to,
    errorMessage,
    selectedRangeIndex,
    isCurrentRangeSaved,
    selectValue,
    maxSweepHosts,
    isValidRange,
    isFromMalformed,
    isToMalformed,
    isRangeMalformed,
    isRangeTooLarge,
    handleSelectInterface,
    handleSelectSavedRange,
    handleSave,
    handleDeleteSavedRange,
    handleReset,
    handleScan,
    closeWindow,
  }
}
