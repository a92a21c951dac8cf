import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref, type Ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import {
  FakeShellError,
  installFakeShell,
  uninstallFakeShell,
  type FakeShell,
} from '@zelto-finder/shell/testing'
import {
  RELEASE_RECHECK_MS,
  latestVersion,
  metadataUrl,
  useFirmwareUpdates,
} from '../src/composables/useFirmwareUpdates'
import { bytesToBase64 } from '../../shell/src/base64'
import type { DeviceRow } from '../src/devices/deviceRow'

const TESTING = 'https://releases-testing.test/vyr/p1/metadata.json'
const STABLE = 'https://releases-stable.test/vyr/p1/metadata.json'

const device = (id: string, over: Partial<DeviceRow> = {}): DeviceRow => ({
  id,
  deviceId: id,
  serverName: id,
  addresses: [],
  version: '1.0.0',
  channel: 'testing',
  modelName: '',
  platform: 'p1',
  port: 80,
  ...over,
})

// A tiny release server behind the fake shell's HTTP client commands.
type Answer = { status: number; body: string } | Error
let shell: FakeShell
let answers: Map<string, Answer>
let consoleError: ReturnType<typeof vi.spyOn>
let wrapper: VueWrapper | undefined
const fetched = () =>
  shell.callsOf('plugin:http|fetch').map((args) => (args.clientConfig as { url: string }).url)

beforeEach(() => {
  vi.useFakeTimers()
  shell = installFakeShell()
  answers = new Map()
  const requests = new Map<number, string>()
  shell.handle('plugin:http|fetch', (args) => {
    const rid = shell.rid()
    requests.set(rid, (args.clientConfig as { url: string }).url)
    return rid
  })
  shell.handle('plugin:http|fetch_send', (args) => {
    const url = requests.get(args.rid as number)!
    const answer = answers.get(url) ?? { status: 404, body: 'not found' }
    if (answer instanceof Error) throw new FakeShellError(answer.message)
    const rid = shell.rid()
    requests.set(rid, answer.body)
    return { status: answer.status, statusText: '', url, headers: [], rid }
  })
  shell.handle('plugin:http|fetch_read_body', (args) =>
    bytesToBase64(new TextEncoder().encode(requests.get(args.rid as number)!)),
  )
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  uninstallFakeShell()
  vi.useRealTimers()
})

const releases = (...versions: string[]) => ({
  status: 200,
  body: JSON.stringify({ versions: Object.fromEntries(versions.map((v) => [v, {}])) }),
})

async function start(rows: Ref<DeviceRow[]>) {
  let result!: ReturnType<typeof useFirmwareUpdates>
  wrapper = mount(
    defineComponent({
      setup() {
        result = useFirmwareUpdates(rows)
        return () => h('div')
      },
    }),
  )
  await vi.advanceTimersByTimeAsync(0)
  return result
}

describe('metadataUrl and latestVersion', () => {
  it.each([
    [{ channel: 'testing', platform: 'p1' }, TESTING],
    [
      { channel: 'stable', platform: 'a b/c' },
      'https://releases-stable.test/vyr/a b/c/metadata.json',
    ],
    [{ channel: 'unstable', platform: 'x' }, 'https://releases-unstable.test/vyr/x/metadata.json'],
    [{ channel: '', platform: 'p1' }, ''],
    [{ channel: 'beta', platform: 'p1' }, ''],
    [{ channel: 'Stable', platform: 'p1' }, ''],
    [{ channel: 'stable', platform: '' }, ''],
  ])('%j gives %j', (row, url) => {
    expect(metadataUrl(row)).toBe(url)
  })

  it.each([
    [{ versions: { '1.2.0': 1, '1.10.0': 2, latest: 3 } }, '1.10.0'],
    [{ versions: { '1.1.0-rc.1': {}, '1.0.0': {} } }, '1.1.0-rc.1'],
    [{ versions: { latest: 1 } }, ''],
    [{ other: 1 }, ''],
    [{ versions: null }, ''],
    [[1, 2], ''],
    ['1.0.0', ''],
  ])('%j has the latest version %j', (document, latest) => {
    expect(latestVersion(document)).toBe(latest)
  })
})

describe('useFirmwareUpdates', () => {
  it('fetches once for two devices on one channel and platform and marks only older valid versions', async () => {
    answers.set(TESTING, releases('1.0.0', '1.1.0-rc.1', 'latest'))
    answers.set(STABLE, releases('1.0.0'))
    const rows = ref([
      device('old'),
      device('same-url', { version: '0.9.0' }),
      device('current', { version: '1.1.0-rc.1' }),
      device('invalid', { version: 'beta' }),
      device('empty', { version: '' }),
      device('stable-equal', { channel: 'stable' }),
      device('no-channel', { channel: '', version: '0.0.1' }),
      device('no-platform', { platform: '', version: '0.0.1' }),
    ])
    const { updateByDevice } = await start(rows)
    expect(fetched()).toEqual([TESTING, STABLE])
    expect(Object.fromEntries(updateByDevice.value)).toEqual({
      old: '1.1.0-rc.1',
      'same-url': '1.1.0-rc.1',
    })
    expect(consoleError).not.toHaveBeenCalled()
  })

  it.each([
    ['1.9.0', '1.10.0', true],
    ['1.10.0', '1.9.0', false],
    ['1.0.0', '1.0.0-rc.1', false],
    ['1.0.0-rc.2', '1.0.0-rc.10', true],
    ['1.0.0-rc.1', '1.0.0', true],
    ['1.0.0+build.2', '1.0.0+build.1', false],
  ])('a device on %s with %s released is marked: %s', async (version, latest, marked) => {
    answers.set(TESTING, releases(latest))
    const { updateByDevice } = await start(ref([device('d', { version })]))
    expect(updateByDevice.value.get('d')).toBe(marked ? latest : undefined)
  })

  it('reports a bad status, a non-JSON body and a JSON null, and fetches those again at the next change', async () => {
    answers.set(TESTING, { status: 404, body: 'missing' })
    answers.set(STABLE, { status: 200, body: 'null' })
    const unstable = 'https://releases-unstable.test/vyr/p1/metadata.json'
    answers.set(unstable, { status: 200, body: '<html>' })
    const rows = ref([
      device('a'),
      device('b', { channel: 'stable' }),
      device('c', { channel: 'unstable' }),
    ])
    const { updateByDevice } = await start(rows)
    const calls = consoleError.mock.calls as [string, Error][]
    const errors = calls.map(([text, error]) => [text, error.message])
    expect(errors).toContainEqual(['Failed to read the release list:', `${TESTING} answered 404`])
    expect(errors.filter(([text]) => text === 'Failed to read the release list:')).toHaveLength(3)
    expect(updateByDevice.value.size).toBe(0)
    answers.set(TESTING, releases('2.0.0'))
    rows.value = [...rows.value]
    await vi.advanceTimersByTimeAsync(0)
    expect(fetched().filter((url) => url === TESTING)).toHaveLength(2)
    expect(updateByDevice.value.get('a')).toBe('2.0.0')
  })

  it('does not fetch a URL again while it is being fetched or after it was read', async () => {
    answers.set(TESTING, releases('1.2.0'))
    const rows = ref([device('a')])
    await start(rows)
    rows.value = [device('a'), device('b')]
    await nextTick()
    rows.value = [device('b')]
    await vi.advanceTimersByTimeAsync(0)
    expect(fetched()).toEqual([TESTING])
  })

  it('fetches every URL again each hour and on recheck; a failing server keeps the old marks', async () => {
    answers.set(TESTING, releases('1.2.0'))
    const rows = ref([device('a')])
    const { updateByDevice, recheckUpdates } = await start(rows)
    expect(updateByDevice.value.get('a')).toBe('1.2.0')
    answers.set(TESTING, new Error('connection refused'))
    await vi.advanceTimersByTimeAsync(RELEASE_RECHECK_MS)
    expect(fetched()).toHaveLength(2)
    expect(updateByDevice.value.get('a')).toBe('1.2.0')
    answers.set(TESTING, releases('1.0.0'))
    recheckUpdates()
    await vi.advanceTimersByTimeAsync(0)
    expect(fetched()).toHaveLength(3)
    // The newest answer has nothing newer: the mark goes.
    expect(updateByDevice.value.size).toBe(0)
    wrapper!.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(RELEASE_RECHECK_MS)
    expect(fetched()).toHaveLength(3)
  })
})
