import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref, withDirectives, type Ref } from 'vue'
import { mount } from '@vue/test-utils'
import { options as tooltipConfig } from 'floating-vue'
import { installTooltips, lazyTooltip } from '../src/directives/tooltip'

// floating-vue marks every element it holds a tooltip for with this class.
const held = (el: Element) => el.classList.contains('v-popper--has-tooltip')

function host(value: Ref<unknown>) {
  return mount(
    defineComponent({
      setup: () => () => withDirectives(h('button', 'target'), [[lazyTooltip, value.value]]),
    }),
    { attachTo: document.body },
  )
}

describe('lazy tooltip directive', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('holds a tooltip only from the show delay after the pointer came until it leaves', async () => {
    const wrapper = host(ref('Hello'))
    const el = wrapper.element
    expect(held(el)).toBe(false)
    el.dispatchEvent(new Event('mouseenter'))
    vi.advanceTimersByTime(199)
    expect(held(el)).toBe(false)
    vi.advanceTimersByTime(1)
    expect(held(el)).toBe(true)
    el.dispatchEvent(new Event('mouseleave'))
    expect(held(el)).toBe(false)
    wrapper.unmount()
  })

  it.each([
    ['empty text', ''],
    ['no value', undefined],
    ['disabled', { disabled: true, content: 'x' }],
    ['no content', { disabled: false, content: '' }],
  ])('never holds one for %s', (_, value) => {
    const wrapper = host(ref(value))
    wrapper.element.dispatchEvent(new Event('mouseenter'))
    vi.advanceTimersByTime(1000)
    expect(held(wrapper.element)).toBe(false)
    wrapper.unmount()
  })

  it('follows focus as well, and a value that becomes disabled lets it go', async () => {
    const value = ref<unknown>({ disabled: false, content: 'long text' })
    const wrapper = host(value)
    const el = wrapper.element
    el.dispatchEvent(new Event('focusin'))
    vi.advanceTimersByTime(200)
    expect(held(el)).toBe(true)
    value.value = { disabled: true, content: 'long text' }
    await wrapper.vm.$nextTick()
    expect(held(el)).toBe(false)
    value.value = { disabled: false, content: 'long text' }
    await wrapper.vm.$nextTick()
    vi.advanceTimersByTime(200)
    expect(held(el)).toBe(true)
    el.dispatchEvent(new Event('focusout'))
    expect(held(el)).toBe(false)
    wrapper.unmount()
  })

  it('a pointer that leaves before the delay, or an element that goes, leaves nothing behind', () => {
    const wrapper = host(ref('Hello'))
    const el = wrapper.element
    el.dispatchEvent(new Event('mouseenter'))
    el.dispatchEvent(new Event('mouseleave'))
    vi.advanceTimersByTime(1000)
    expect(held(el)).toBe(false)
    el.dispatchEvent(new Event('mouseenter'))
    wrapper.unmount()
    vi.advanceTimersByTime(1000)
    expect(held(el)).toBe(false)
  })
})

describe('installTooltips', () => {
  it('merges the options into the defaults and keeps the ones not given', () => {
    const app = { directive: vi.fn() }
    installTooltips(app as never, { themes: { tooltip: { overflowPadding: 8 } } })
    expect(tooltipConfig.themes.tooltip.overflowPadding).toBe(8)
    expect(tooltipConfig.themes.tooltip.delay).toEqual({ show: 200, hide: 0 })
    expect(app.directive).toHaveBeenCalledWith('tooltip', lazyTooltip)
  })
})
