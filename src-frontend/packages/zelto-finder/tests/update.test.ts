import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@zelto-finder/shell/testing'
import { readUpdateQuery } from '../src/pages/update/updateQuery'
import UpdatePage from '../src/pages/update/index.vue'
import AboutPage from '../src/pages/about/index.vue'
import { flush, mountOptions } from './helpers'

let shell: FakeShell
let consoleError: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})
// Pages listen on the window; a page left mounted would answer the next test's keys.
const mounted: { unmount(): void }[] = []
afterEach(() => {
  mounted.splice(0).forEach((w) => w.unmount())
  uninstallFakeShell()
  document.body.innerHTML = ''
})

describe('readUpdateQuery', () => {
  it.each([
    [{}, { version: '', releaseNoteUrl: '', checkFailed: false }],
    [
      { version: '1.1.0', note: 'https://n.test/1.1' },
      { version: '1.1.0', releaseNoteUrl: 'https://n.test/1.1', checkFailed: false },
    ],
    [
      { version: '1.1.0', note: 'http://n.test/1.1' },
      { version: '1.1.0', releaseNoteUrl: '', checkFailed: false },
    ],
    [
      { version: '1.1.0', note: 'HTTPS://n.test' },
      { version: '1.1.0', releaseNoteUrl: '', checkFailed: false },
    ],
    [
      { version: '1.1.0', note: '' },
      { version: '1.1.0', releaseNoteUrl: '', checkFailed: false },
    ],
    [{ note: 'javascript:alert(1)' }, { version: '', releaseNoteUrl: '', checkFailed: false }],
    [{ failed: '1' }, { version: '', releaseNoteUrl: '', checkFailed: true }],
    [{ failed: 'true' }, { version: '', releaseNoteUrl: '', checkFailed: false }],
    [
      { version: ['2.0.0', '3.0.0'], failed: ['1'] },
      { version: '2.0.0', releaseNoteUrl: '', checkFailed: true },
    ],
  ])('%j', (query, expected) => expect(readUpdateQuery(query)).toEqual(expected))
})

async function mountUpdate(path: string) {
  shell = installFakeShell({ label: 'update' })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/update', name: 'update', component: UpdatePage }],
  })
  await router.push(path)
  const options = mountOptions()
  const Root = defineComponent({ setup: () => () => h(UpdatePage) })
  const wrapper = mount(Root, {
    attachTo: document.body,
    global: { ...options.global, plugins: [...options.global.plugins, router] as never[] },
  })
  mounted.push(wrapper)
  await flush()
  return { wrapper, router }
}

// The self-updater's check offers 1.1.0.
function offerUpdate(): void {
  shell.handle('plugin:updater|check', () => ({
    rid: 4,
    currentVersion: '1.0.4',
    version: '1.1.0',
    date: null,
    body: null,
  }))
}

describe('UpdatePage', () => {
  const text = (wrapper: { find(s: string): { text(): string } }) =>
    wrapper.find('[data-testid="update-text"]').text().replace(/\s+/g, ' ')
  const buttons = (wrapper: ReturnType<typeof mount>) =>
    wrapper.findAll('button').map((b) => [b.text(), b.attributes('disabled') === undefined])

  it.each([
    [
      '/update?version=1.1.0&note=https://n.test/1.1',
      'Zelto Finder 1.1.0 is available. (Release Note)',
      true,
    ],
    ['/update?version=1.1.0&note=http://n.test/1.1', 'Zelto Finder 1.1.0 is available.', false],
    ['/update?version=1.1.0&failed=1', 'Zelto Finder 1.1.0 is available.', false],
    [
      '/update?failed=1',
      'Unable to check for updates. Please check your network connection and try again.',
      false,
    ],
    ['/update', 'The app is up to date.', false],
  ])('%s shows "%s"', async (path, expected, linked) => {
    const { wrapper } = await mountUpdate(path)
    expect(text(wrapper)).toBe(expected)
    const link = wrapper.find('a')
    expect(link.exists()).toBe(linked)
    if (linked) {
      expect(link.attributes()).toMatchObject({
        href: 'https://n.test/1.1',
        target: '_blank',
        rel: 'noopener noreferrer',
      })
    }
    expect(buttons(wrapper)).toEqual(
      path.includes('version')
        ? [
            ['Update Now', true],
            ['Close', true],
          ]
        : [['Close', true]],
    )
  })

  it('Update Now checks, installs and restarts; Escape and Close wait meanwhile', async () => {
    const { wrapper } = await mountUpdate('/update?version=1.1.0')
    let finishInstall!: () => void
    offerUpdate()
    shell.handle(
      'plugin:updater|download_and_install',
      () => new Promise<void>((r) => (finishInstall = r)),
    )
    shell.handle('plugin:process|restart', () => null)
    shell.handle('close_window', () => null)
    await wrapper.find('button').trigger('click')
    await flush()
    expect(buttons(wrapper)).toEqual([
      ['Updating...', false],
      ['Close', false],
    ])
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await wrapper.findAll('button')[1]!.trigger('click')
    // The window manager's close button too: the page takes the request,
    // so the native side does not close the window by itself.
    expect(shell.listeners.map((l) => l.event)).toContain('shell:window-close-requested')
    shell.deliverEvent('shell:window-close-requested', null)
    await flush()
    expect(shell.windows.has('update')).toBe(true)
    expect(shell.callsOf('close_window')).toEqual([])
    expect(shell.callsOf('plugin:window|close')).toEqual([])

    finishInstall()
    await flush()
    expect(
      shell.calls
        .map((c) => c.cmd)
        .filter((cmd) => cmd.startsWith('plugin:updater') || cmd.startsWith('plugin:process')),
    ).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ])
  })

  it('a failed installation is not followed by a restart', async () => {
    const { wrapper } = await mountUpdate('/update?version=1.1.0')
    offerUpdate()
    shell.fail('plugin:updater|download_and_install', 'signature mismatch')
    shell.handle('plugin:process|restart', () => null)
    await wrapper.find('button').trigger('click')
    await flush()
    expect(shell.callsOf('plugin:updater|download_and_install')).toHaveLength(1)
    expect(shell.callsOf('plugin:process|restart')).toEqual([])
    expect(consoleError).toHaveBeenCalledWith('Update failed:', 'signature mismatch')
    expect(buttons(wrapper)).toEqual([
      ['Update Now', true],
      ['Close', true],
    ])
  })

  it("the window manager's close closes the window when nothing runs", async () => {
    await mountUpdate('/update')
    shell.deliverEvent('shell:window-close-requested', null)
    await flush()
    expect(shell.callsOf('plugin:window|close')).toEqual([{ label: 'update' }])
    expect(shell.windows.has('update')).toBe(false)
  })

  it('a failure is logged, shows nothing and enables both buttons again', async () => {
    const { wrapper } = await mountUpdate('/update?version=1.1.0')
    shell.fail('plugin:updater|check', 'network down')
    await wrapper.find('button').trigger('click')
    await flush()
    expect(consoleError).toHaveBeenCalledWith('Update failed:', 'network down')
    expect(buttons(wrapper)).toEqual([
      ['Update Now', true],
      ['Close', true],
    ])
    expect(text(wrapper)).toBe('Zelto Finder 1.1.0 is available.')

    shell.handle('plugin:updater|check', () => null)
    await wrapper.find('button').trigger('click')
    await flush()
    expect(shell.callsOf('plugin:updater|download_and_install')).toEqual([])
    expect(buttons(wrapper)).toEqual([
      ['Update Now', true],
      ['Close', true],
    ])

    shell.handle('close_window', () => null)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flush()
    expect(shell.windows.has('update')).toBe(false)
  })

  it('Close calls close_window for "update" and logs its failure', async () => {
    const { wrapper } = await mountUpdate('/update')
    shell.fail('close_window', 'gone')
    await wrapper.find('button').trigger('click')
    await flush()
    expect(shell.callsOf('close_window')).toEqual([{ label: 'update' }])
    expect(consoleError).toHaveBeenCalledWith('Failed to close update window:', 'gone')
  })

  it('follows "child-window-navigate" to a newer result', async () => {
    const { wrapper, router } = await mountUpdate('/update')
    const push = vi.spyOn(router, 'push')
    expect(text(wrapper)).toBe('The app is up to date.')
    shell.deliverEvent('child-window-navigate', '/update?version=2.0.0')
    await flush()
    await flush()
    expect(text(wrapper)).toBe('Zelto Finder 2.0.0 is available.')
    expect(router.currentRoute.value.fullPath).toBe('/update?version=2.0.0')
    expect(push).not.toHaveBeenCalled()
    mounted.splice(0).forEach((w) => w.unmount())
    expect(shell.listeners).toEqual([])
  })
})

describe('AboutPage', () => {
  it('shows the version from the shell, the configured legal links and the year', async () => {
    shell = installFakeShell({ label: 'about' })
    const wrapper = mount(AboutPage, { ...mountOptions(), attachTo: document.body })
    mounted.push(wrapper)
    await flush()
    expect(wrapper.find('[data-testid="about-version"]').text()).toBe('Version 1.0.4')
    expect(wrapper.find('img').attributes('alt')).toBe('Zelto Finder Logo')
    const links = wrapper
      .findAll('a')
      .map((a) => [a.text(), a.attributes('href'), a.attributes('target'), a.attributes('rel')])
    expect(links).toEqual([
      ['Privacy Policy', 'https://legal.test/privacy', '_blank', 'noopener noreferrer'],
      ['Terms of Service', 'https://legal.test/terms', '_blank', 'noopener noreferrer'],
    ])
    expect(wrapper.text()).toContain(`© ${new Date().getFullYear()} Zelto. All rights reserved.`)
  })

  it('hands a link to the opener instead of navigating', async () => {
    shell = installFakeShell({ label: 'about' })
    shell.handle('plugin:opener|open_url', () => null)
    const wrapper = mount(AboutPage, { ...mountOptions(), attachTo: document.body })
    mounted.push(wrapper)
    await flush()
    const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 })
    wrapper.find('[data-testid="about-terms"]').element.dispatchEvent(click)
    await flush()
    expect(click.defaultPrevented).toBe(true)
    expect(shell.callsOf('plugin:opener|open_url')).toEqual([
      { url: 'https://legal.test/terms', with: null },
    ])
  })

  it('shows the label alone when the version cannot be read', async () => {
    shell = installFakeShell({ label: 'about' })
    shell.fail('plugin:app|version', 'no version')
    const wrapper = mount(AboutPage, { ...mountOptions(), attachTo: document.body })
    mounted.push(wrapper)
    await flush()
    expect(wrapper.find('[data-testid="about-version"]').text()).toBe('Version')
    expect(consoleError).toHaveBeenCalledWith('Failed to read the version:', 'no version')
  })
})
