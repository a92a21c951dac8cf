import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import Searchbar from '../src/components/Searchbar.vue'
import ChannelIcon from '../src/components/ChannelIcon.vue'
import ColumnSortIcon from '../src/components/ColumnSortIcon.vue'
import { mountOptions } from './helpers'

function mountSearchbar(props: Record<string, unknown> = {}) {
  return mount(Searchbar, { props: { inputId: 'q', ...props }, ...mountOptions() })
}

async function type(input: HTMLInputElement, value: string) {
  input.value = value
  input.dispatchEvent(new Event('input'))
}

describe('Searchbar', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('passes on only the last edit of a burst, one pause after it', async () => {
    const bar = mountSearchbar()
    const input = bar.find('input').element as HTMLInputElement
    for (const text of ['a', 'ab', 'abc', 'abcd', 'abcde']) {
      await type(input, text)
      vi.advanceTimersByTime(40)
    }
    expect(bar.emitted('update:modelValue')).toBeUndefined()
    vi.advanceTimersByTime(249 - 40)
    expect(bar.emitted('update:modelValue')).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(bar.emitted('update:modelValue')).toEqual([['abcde']])
  })

  it('clears at once by the icon and by Escape, cancelling the pending emission', async () => {
    for (const how of ['icon', 'escape'] as const) {
      const bar = mountSearchbar()
      const input = bar.find('input')
      await type(input.element as HTMLInputElement, 'dev')
      await bar.vm.$nextTick()
      if (how === 'icon') await bar.find('.z-searchbar-clear').trigger('click')
      else await input.trigger('keydown', { key: 'Escape' })
      expect(bar.emitted('update:modelValue')).toEqual([['']])
      expect(bar.emitted('clear')).toHaveLength(1)
      vi.advanceTimersByTime(1000)
      expect(bar.emitted('update:modelValue')).toEqual([['']])
      expect((input.element as HTMLInputElement).value).toBe('')
    }
  })

  it('Escape goes no further than the search box', async () => {
    const bar = mountSearchbar({ modelValue: 'x' })
    const outer = vi.fn()
    bar.element.addEventListener('keydown', outer)
    await bar.find('input').trigger('keydown', { key: 'Escape' })
    expect(outer).not.toHaveBeenCalled()
  })

  it('emits nothing during a composition and the composed text a pause after its end', async () => {
    const bar = mountSearchbar()
    const input = bar.find('input').element as HTMLInputElement
    input.dispatchEvent(new Event('compositionstart'))
    await type(input, 'に')
    vi.advanceTimersByTime(500)
    await type(input, '日本')
    vi.advanceTimersByTime(500)
    expect(bar.emitted('update:modelValue')).toBeUndefined()
    input.dispatchEvent(new Event('compositionend'))
    vi.advanceTimersByTime(249)
    expect(bar.emitted('update:modelValue')).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(bar.emitted('update:modelValue')).toEqual([['日本']])
  })

  it('follows a value set from outside without emitting, and shows no clear icon when empty', async () => {
    const bar = mountSearchbar()
    expect(bar.find('.z-searchbar-clear').exists()).toBe(false)
    await bar.setProps({ modelValue: '10.0.0.7' })
    expect((bar.find('input').element as HTMLInputElement).value).toBe('10.0.0.7')
    expect(bar.find('.z-searchbar-clear').attributes('aria-label')).toBe('clear')
    vi.advanceTimersByTime(1000)
    expect(bar.emitted('update:modelValue')).toBeUndefined()
    await bar.setProps({ clearable: false })
    expect(bar.find('.z-searchbar-clear').exists()).toBe(false)
  })

  it('hands its id and attributes to the input and cancels a pending emission when removed', async () => {
    const bar = mountSearchbar({ placeholder: 'Search', 'aria-label': 'Search' })
    const input = bar.find('input')
    expect(input.attributes('id')).toBe('q')
    expect(input.attributes('placeholder')).toBe('Search')
    await type(input.element as HTMLInputElement, 'a')
    bar.unmount()
    vi.advanceTimersByTime(1000)
    expect(bar.emitted('update:modelValue')).toBeUndefined()
  })
})

describe('ChannelIcon', () => {
  it.each([
    ['stable', 'stable', 'text-emerald-600'],
    ['testing', 'testing', 'text-orange-500'],
    ['unstable', 'unstable', 'text-rose-500'],
    ['beta', 'other', 'text-surface-300'],
    ['Stable', 'other', 'text-surface-300'],
  ])('channel %s shows the %s glyph in %s, labelled by its name', (channel, glyph, colour) => {
    const options = mountOptions()
    const icon = mount(ChannelIcon, { props: { channel }, ...options })
    expect(icon.attributes('data-channel-glyph')).toBe(glyph)
    expect(icon.classes()).toContain(colour)
    expect(icon.attributes('role')).toBe('img')
    expect(icon.attributes('aria-label')).toBe(channel)
    expect(options.tooltip.valueOf(icon.element)).toBe(channel)
  })

  it('an empty channel is the question mark without label or tooltip, hidden from assistive technology', () => {
    const options = mountOptions()
    const icon = mount(ChannelIcon, { props: { channel: '' }, ...options })
    expect(icon.attributes('data-channel-glyph')).toBe('other')
    expect(icon.attributes('role')).toBeUndefined()
    expect(icon.attributes('aria-label')).toBeUndefined()
    expect(icon.attributes('aria-hidden')).toBe('true')
    expect(options.tooltip.valueOf(icon.element)).toBeUndefined()
  })
})

describe('ColumnSortIcon', () => {
  it.each([
    [1, 'SortAscIcon'],
    [-1, 'SortDescIcon'],
    [null, 'ArrowUpDownLineIcon'],
    [0, 'ArrowUpDownLineIcon'],
  ])('order %s shows %s', (sortOrder, name) => {
    const icon = mount(ColumnSortIcon, { props: { sorted: true, sortOrder: sortOrder as never } })
    expect(icon.findComponent({ name }).exists()).toBe(true)
    expect(icon.classes()).toContain('z-column-sort-icon')
  })
})
