import { useWatchConnection } from './useWatchConnection'
import { useHeldRecords } from './useHeldRecords'
import { useDeviceRefresh } from './useDeviceRefresh'
import { useScanEvents } from './useScanEvents'
import { useSettling } from './useSettling'
import { useDeviceSelection } from './useDeviceSelection'

// The main window's link to discovery: the watch keeps the held records
// live, a refresh or a sweep starts them again, and the user's choices in
// the list go with the devices. At mount the settling period starts, then
// the first watch attempt, then the scan range and the event subscriptions.
export function useDeviceWatch() {
  const { selectedId, addressIndexByDevice, clearChoices, forget, handleConnectDevice } =
    useDeviceSelection()
  const { records, deviceRows, setRecords, dropOlderGenerations, receiver } = useHeldRecords(forget)
  const { isSettling, startSettling } = useSettling()

  const refresh = useDeviceRefresh({
    records: () => records.value,
    setRecords,
    isSweeping: () => !!scan.scanProgress.value,
    onStart: () => {
      startSettling()
      void scan.updateDefaultRange()
      clearChoices()
    },
    restartWatch: () => connection.restartWatch(),
  })
  const connection = useWatchConnection(() => {
    const receive = receiver()
    return (message) => {
      if (refresh.accepts(message)) receive(message)
    }
  })
  const scan = useScanEvents({
    onRangeChanged: refresh.requestRefresh,
    onSweepStarted: () => {
      clearChoices()
      dropOlderGenerations()
      startSettling()
    },
    onSweepHidden: refresh.runQueuedRefresh,
  })

  return {
    isLoading: refresh.isLoading,
    isSettling,
    isDisconnected: connection.isDisconnected,
    scanRange: scan.scanRange,
    scanProgress: scan.scanProgress,
    deviceRows,
    selectedId,
    addressIndexByDevice,
    handleRefresh: refresh.handleRefresh,
    handleConnectDevice,
  }
}
