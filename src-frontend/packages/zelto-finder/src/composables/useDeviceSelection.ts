import { ref } from 'vue'
import { openUrl } from '@zelto-finder/shell'
import { chosenAddress, type DeviceRow } from '../devices/deviceRow'
import { deviceUrl } from '../devices/deviceUrl'

// What the user chose in the list: the selected row, by id, and the address
// chosen in each row (a missing entry means the first); and opening a row's
// chosen address in the browser.
export function useDeviceSelection() {
  const selectedId = ref<string | null>(null)
  const addressIndexByDevice = ref(new Map<string, number>())

  function clearChoices(): void {
    selectedId.value = null
    addressIndexByDevice.value.clear()
  }

  // The device has gone: its choices go with it.
  function forget(id: string): void {
    addressIndexByDevice.value.delete(id)
    if (selectedId.value === id) selectedId.value = null
  }

  function handleConnectDevice(row: DeviceRow | null | undefined): void {
    if (!row) return
    const address = chosenAddress(row, addressIndexByDevice.value)
    if (!address) return
    const url = deviceUrl(address.ipV4, row.port)
    if (url) openUrl(url).catch(() => {})
  }

  return { selectedId, addressIndexByDevice, clearChoices, forget, handleConnectDevice }
}
