import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import {
  FakeShellError,
  installFakeShell,
  uninstallFakeShell,
  type FakeShell,
} from '@zelto-finder/shell/testing'
import { useAppUpdateCheck } from '../src/composables/useAppUpdateCheck'
import { setGlobalI18n } from '../src/i18n/global'
import type { ZfI18n } from '../src/i18n'
import { flush, testI18n } from './helpers'

let shell: FakeShell
let consoleError: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  shell = installFakeShell({ label: 'main' })
  setGlobalI18n(testI18n() as unknown as ZfI18n)
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(uninstallFakeShell)

async function start() {
  let result!: ReturnType<typeof useAppUpdateCheck>
  const wrapper = mount(
    defineComponent({
      setup() {
        result = useAppUpdateCheck()
        return () => h('div')
      },
    }),
  )
  for (let i = 0; i < 5; i += 1) await flush()
  wrapper.unmount()
  return result
}

const updateWindow = () =>
  shell
    .callsOf('plugin:webview|create_webview_window')
    .map((args) => (args.options as { url: string }).url)

describe('useAppUpdateCheck', () => {
  it('keeps the update channel and opens the update window with the offered version and notes', async () => {
    shell.handle('get_update_channel', () => 'testing')
    shell.handle('plugin:updater|check', () => ({
      rid: 1,
      currentVersion: '1.0.4',
      version: '1.1.0',
      date: null,
      body: 'Fixes',
    }))
    const { updateChannel } = await start()
    expect(updateChannel.value).toBe('testing')
    expect(updateWindow()).toEqual(['#/update?version=1.1.0&note=Fixes'])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it.each([
    ['no update', () => null, []],
    [
      'a failing check',
      () => {
        throw new FakeShellError('offline')
      },
      [['Failed to check for updates:', 'offline']],
    ],
  ])('with %s opens nothing', async (_, check, errors) => {
    shell.fail('get_update_channel', 'no channel')
    shell.handle('plugin:updater|check', check)
    const { updateChannel } = await start()
    expect(updateChannel.value).toBe('')
    expect(updateWindow()).toEqual([])
    expect(
      (consoleError.mock.calls as [string, unknown][]).map(([t, e]) => [t, String(e)]),
    ).toEqual(errors)
  })
})
