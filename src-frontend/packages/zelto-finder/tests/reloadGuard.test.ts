import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { isReloadKey, useReloadGuard } from '../src/composables/useReloadGuard'
import { useCloseOnEscape } from '../src/composables/useCloseOnEscape'
import { installFakeShell, uninstallFakeShell } from '@zelto-finder/shell/testing'
import { flush } from './helpers'

const key = (init: KeyboardEventInit) =>
  new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })

describe('isReloadKey', () => {
  const cases: [string, KeyboardEventInit, boolean][] = [
    ['F5', { key: 'F5' }, true],
    ['Shift+F5', { key: 'F5', shiftKey: true }, true],
    ['Ctrl+F5', { key: 'F5', ctrlKey: true }, true],
    ['Ctrl+R', { key: 'r', ctrlKey: true }, true],
    ['Ctrl+Shift+R', { key: 'R', ctrlKey: true, shiftKey: true }, true],
    ['Cmd+R', { key: 'r', metaKey: true }, true],
    ['Alt+F5', { key: 'F5', altKey: true }, false],
    ['Alt+Ctrl+R', { key: 'r', ctrlKey: true, altKey: true }, false],
    ['R', { key: 'r' }, false],
    ['Shift+R', { key: 'R', shiftKey: true }, false],
    ['Ctrl+T', { key: 't', ctrlKey: true }, false],
    ['F4', { key: 'F4' }, false],
  ]
  it.each(cases)('%s → %s', (_, init, expected) => {
    expect(isReloadKey(key(init))).toBe(expected)
  })
})

describe('useReloadGuard', () => {
  let wrapper: VueWrapper | undefined
  afterEach(() => {
    wrapper?.unmount()
    document.body.innerHTML = ''
    window.getSelection()?.removeAllRanges()
  })

  const mountGuard = () => {
    wrapper = mount(
      defineComponent({
        setup() {
          useReloadGuard()
          return () => h('div', [h('input', { id: 'field' }), h('p', { id: 'text' }, 'some text')])
        },
      }),
      { attachTo: document.body },
    )
  }

  it('cancels reload keys but lets other listeners see them', () => {
    mountGuard()
    const seen = vi.fn()
    window.addEventListener('keydown', seen)
    const f5 = key({ key: 'F5' })
    document.body.dispatchEvent(f5)
    const altF5 = key({ key: 'F5', altKey: true })
    document.body.dispatchEvent(altF5)
    window.removeEventListener('keydown', seen)
    expect(f5.defaultPrevented).toBe(true)
    expect(altF5.defaultPrevented).toBe(false)
    expect(seen).toHaveBeenCalledTimes(2)
  })

  it('stops guarding once unmounted', () => {
    mountGuard()
    wrapper!.unmount()
    wrapper = undefined
    const f5 = key({ key: 'F5' })
    window.dispatchEvent(f5)
    expect(f5.defaultPrevented).toBe(false)
  })

  it('cancels the context menu except in inputs or over a text selection', () => {
    mountGuard()
    const menu = (target: Element) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
      target.dispatchEvent(event)
      return event.defaultPrevented
    }
    const text = document.getElementById('text')!
    expect(menu(text)).toBe(true)
    expect(menu(document.getElementById('field')!)).toBe(false)
    const range = document.createRange()
    range.selectNodeContents(text)
    window.getSelection()!.addRange(range)
    expect(menu(text)).toBe(false)
  })
})

describe('useCloseOnEscape', () => {
  afterEach(uninstallFakeShell)

  const mountWith = (guard?: () => boolean) =>
    mount(
      defineComponent({
        setup() {
          useCloseOnEscape(guard)
          return () => h('div')
        },
      }),
    )

  it('closes the current window on Escape', async () => {
    const shell = installFakeShell({ label: 'about' })
    const wrapper = mountWith()
    window.dispatchEvent(key({ key: 'Enter' }))
    window.dispatchEvent(key({ key: 'Escape' }))
    await flush()
    expect(shell.callsOf('plugin:window|close')).toEqual([{ label: 'about' }])
    wrapper.unmount()
    window.dispatchEvent(key({ key: 'Escape' }))
    await flush()
    expect(shell.callsOf('plugin:window|close')).toHaveLength(1)
  })

  it('asks the guard first', async () => {
    const shell = installFakeShell({ label: 'update' })
    let busy = true
    const wrapper = mountWith(() => !busy)
    window.dispatchEvent(key({ key: 'Escape' }))
    await flush()
    expect(shell.callsOf('plugin:window|close')).toEqual([])
    busy = false
    window.dispatchEvent(key({ key: 'Escape' }))
    await flush()
    expect(shell.callsOf('plugin:window|close')).toEqual([{ label: 'update' }])
    wrapper.unmount()
  })
})
