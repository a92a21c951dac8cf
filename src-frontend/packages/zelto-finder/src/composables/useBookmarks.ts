import { computed, ref, watch, type Ref } from 'vue'
import { readSetting, writeSetting } from '../settings'
import { parseBookmarks } from '../devices/bookmark'
import { offlineRow, snapshotOf, type Bookmark, type DeviceRow } from '../devices/deviceRow'

export const BOOKMARKS_KEY = 'finder.bookmarks'

export function useBookmarks(deviceRows: Readonly<Ref<readonly DeviceRow[]>>) {
  const bookmarks = ref<Bookmark[]>([])
  let loaded = false
  let savePending = false

  const bookmarkedIds = computed(() => new Set(bookmarks.value.map((b) => b.deviceId)))
  // A bookmark made before its device announced `device_id` holds the record
  // id instead: it belongs to the live row of that id.
  const liveRowOf = computed(() => {
    const byId = new Map<string, DeviceRow>()
    for (const row of deviceRows.value) byId.set(row.id, row)
    // The later of two rows with one device id; a device id wins over a record id.
    for (const row of deviceRows.value) byId.set(row.deviceId, row)
    return byId
  })
  const offlineRows = computed(() =>
    bookmarks.value.filter((b) => !liveRowOf.value.has(b.deviceId)).map(offlineRow),
  )

  function save(): void {
    if (!loaded) {
      savePending = true
      return
    }
    void writeSetting(BOOKMARKS_KEY, bookmarks.value)
  }

  // Only a bookmarked device whose data changed causes a write.
  function refreshSnapshots(): boolean {
    const seen = new Set<string>()
    const next: Bookmark[] = []
    for (const b of bookmarks.value) {
      const row = liveRowOf.value.get(b.deviceId)
      const refreshed = row ? snapshotOf(row) : b
      // A bookmark taken over by its device's id may meet one made under it.
      if (seen.has(refreshed.deviceId)) continue
      seen.add(refreshed.deviceId)
      next.push(refreshed)
    }
    if (JSON.stringify(next) === JSON.stringify(bookmarks.value)) return false
    bookmarks.value = next
    save()
    return true
  }

  function isBookmarked(deviceId: string): boolean {
    return bookmarkedIds.value.has(deviceId)
  }

  function toggleBookmark(deviceId: string): void {
    if (isBookmarked(deviceId)) {
      bookmarks.value = bookmarks.value.filter((b) => b.deviceId !== deviceId)
    } else {
      const row = deviceRows.value.find((r) => r.deviceId === deviceId)
      if (!row) return
      bookmarks.value = [...bookmarks.value, snapshotOf(row)]
    }
    save()
  }

  async function load(): Promise<void> {
    const stored = await readSetting(BOOKMARKS_KEY, parseBookmarks)
    const storedIds = new Set(stored.map((b) => b.deviceId))
    bookmarks.value = [...stored, ...bookmarks.value.filter((b) => !storedIds.has(b.deviceId))]
    loaded = true
    // One write after the read, whether snapshots or toggles changed the list.
    const saved = refreshSnapshots()
    if (savePending && !saved) save()
    savePending = false
  }

  watch(deviceRows, () => {
    if (loaded) refreshSnapshots()
  })
  void load()

  return { isBookmarked, toggleBookmark, offlineRows }
}
