import { computed, onUnmounted, ref, watch, type Ref } from 'vue'
import { compare, valid } from 'semver'
import { fetch } from '@zelto-finder/shell'
import { buildSettings, type ReleaseChannel } from '../buildSettings'
import type { DeviceRow } from '../devices/deviceRow'

export const RELEASE_RECHECK_MS = 3_600_000

const CHANNELS: readonly string[] = ['stable', 'testing', 'unstable'] satisfies ReleaseChannel[]

export function metadataUrl(row: Pick<DeviceRow, 'channel' | 'platform'>): string {
  if (!CHANNELS.includes(row.channel) || row.platform === '') return ''
  const base = buildSettings.releaseBaseUrls[row.channel as ReleaseChannel]
  return `${base}/vyr/${row.platform}/metadata.json`
}

// The highest valid version among the keys of `versions`, or "".
export function latestVersion(document: unknown): string {
  const versions =
    typeof document === 'object' && document !== null
      ? (document as { versions?: unknown }).versions
      : undefined
  if (typeof versions !== 'object' || versions === null) return ''
  const valid_ = Object.keys(versions).filter((key) => valid(key) !== null)
  return valid_.sort(compare).at(-1) ?? ''
}

async function readLatestVersion(url: string): Promise<string> {
  const response = await fetch(url)
  if (response.status < 200 || response.status > 299) {
    throw new Error(`${url} answered ${response.status}`)
  }
  const document: unknown = JSON.parse(await response.text())
  if (document === null) throw new Error(`${url} sent null`)
  return latestVersion(document)
}

export function useFirmwareUpdates(deviceRows: Readonly<Ref<readonly DeviceRow[]>>) {
  const latestByUrl = ref(new Map<string, string>())
  const fetched = new Set<string>()

  function check(rows: readonly DeviceRow[]): void {
    const urls = new Set(rows.map(metadataUrl).filter((url) => url !== '' && !fetched.has(url)))
    for (const url of urls) {
      fetched.add(url)
      readLatestVersion(url).then(
        (latest) => void latestByUrl.value.set(url, latest),
        (error) => {
          fetched.delete(url)
          console.error('Failed to read the release list:', error)
        },
      )
    }
  }

  function recheckUpdates(): void {
    fetched.clear()
    check(deviceRows.value)
  }

  const updateByDevice = computed(() => {
    const updates = new Map<string, string>()
    for (const row of deviceRows.value) {
      const latest = latestByUrl.value.get(metadataUrl(row))
      if (latest && valid(row.version) !== null && compare(latest, row.version) > 0) {
        updates.set(row.id, latest)
      }
    }
    return updates
  })

  watch(deviceRows, (rows) => check(rows), { immediate: true })
  const hourly = setInterval(recheckUpdates, RELEASE_RECHECK_MS)
  onUnmounted(() => clearInterval(hourly))

  return { updateByDevice, recheckUpdates }
}
