import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { h, markRaw, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import SvgIcon from '../src/components/SvgIcon.vue'
import IconButton from '../src/components/IconButton.vue'
import BaseButton from '../src/components/BaseButton.vue'
import SecondaryButton from '../src/components/SecondaryButton.vue'
import InputText from '../src/components/InputText.vue'
import Select from '../src/components/Select.vue'
import Ellipsis from '../src/components/Ellipsis.vue'
import Loading from '../src/components/Loading.vue'
import { optionLabelOf } from '../src/components/selectLabel'
import { ptMerge } from '../src/components/ptMerge'
import { iconKey, icons } from '../src/icons'
import { flush, mountOptions } from './helpers'

afterEach(() => {
  document.body.innerHTML = ''
})

describe('SvgIcon', () => {
  it('swallows a click while disabled: no event, no later listener, no default action', async () => {
    const wrapper = mount(SvgIcon, { props: { name: 'CloseCircleFillIcon', disabled: true } })
    const later = vi.fn()
    wrapper.element.addEventListener('click', later)
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    wrapper.element.dispatchEvent(click)
    expect(wrapper.emitted('click')).toBeUndefined()
    expect(later).not.toHaveBeenCalled()
    expect(click.defaultPrevented).toBe(true)
    expect(wrapper.classes()).toEqual(['z-svg-icon', 'z-svg-icon--disabled'])
    expect(wrapper.attributes('aria-disabled')).toBe('true')
  })

  it('reports a click with its event when enabled', async () => {
    const wrapper = mount(SvgIcon, { props: { name: 'CloseCircleFillIcon', variant: 'form' } })
    await wrapper.trigger('click')
    expect(wrapper.emitted('click')).toHaveLength(1)
    expect(wrapper.emitted('click')![0]![0]).toBeInstanceOf(MouseEvent)
    expect(wrapper.classes()).toEqual(['z-svg-icon', 'z-svg-icon--form'])
    expect(wrapper.attributes('role')).toBe('button')
    expect(wrapper.find('svg').classes()).toContain('fill-current')
  })
})

describe('icon registry', () => {
  it.each([
    ['delete-bin-5-line', 'DeleteBin5LineIcon'],
    ['info2', 'Info2Icon'],
    ['loading', 'LoadingIcon'],
    ['sort_alphabet-asc', 'SortAlphabetAscIcon'],
    ['ARROW-up', 'ArrowUpIcon'],
  ])('%s is registered as %s', (base, key) => expect(iconKey(base)).toBe(key))

  it('holds the sixteen icons this application shows, each a 16 by 16 svg in text colour', () => {
    expect(Object.keys(icons).sort()).toEqual(
      [
        'ArrowDownSLineIcon',
        'LoadingIcon',
        'SearchIcon',
        'DeleteBin5LineIcon',
        'CloseCircleFillIcon',
        'ArrowFirstIcon',
        'ArrowPreviousIcon',
        'ArrowNextIcon',
        'ArrowLastIcon',
        'ArrowUpDownLineIcon',
        'SortAscIcon',
        'SortDescIcon',
        'ComputerIcon',
        'Info2Icon',
        'LoopRightFillIcon',
        'StarFillIcon',
      ].sort(),
    )
    for (const [key, component] of Object.entries(icons)) {
      const svg = mount(component).find('svg')
      expect(svg.attributes(), key).toMatchObject({
        viewBox: '0 0 16 16',
        width: '16',
        height: '16',
        fill: 'none',
      })
      expect(svg.classes(), key).toEqual(['z-svg', 'fill-current'])
      expect(svg.find('path').exists(), key).toBe(true)
      expect(svg.html(), key).not.toMatch(/fill="(?!none)|stroke=|style=/)
    }
  })
})

describe('IconButton', () => {
  it('renders a plain button with its classes and kit attributes', () => {
    const wrapper = mount(IconButton, {
      props: { severity: 'secondary', size: 'large', name: 'LoopRightFillIcon' },
    })
    expect(wrapper.element.tagName).toBe('BUTTON')
    expect(wrapper.classes()).toEqual([
      'z-icon-button',
      'z-icon-button--secondary',
      'z-icon-button--large',
    ])
    expect(wrapper.attributes()).toMatchObject({
      'data-pc-name': 'button',
      'data-p-disabled': 'false',
      'data-p-severity': 'secondary',
    })
    expect(wrapper.find('svg').classes()).toContain('fill-current')
    expect(wrapper.attributes('disabled')).toBeUndefined()
  })

  it('is disabled when asked, and as the active page of a paginator', () => {
    expect(mount(IconButton, { props: { disabled: true } }).attributes('disabled')).toBe('')
    const page = mount(IconButton, { props: { severity: 'page', active: true } })
    expect(page.attributes('disabled')).toBe('')
    expect(page.attributes('data-p-disabled')).toBe('false')
    expect(page.classes()).toContain('z-icon-button--active')
  })

  it('prefers the default slot, then svg, then name, and shows nothing without them', () => {
    const slot = mount(IconButton, { props: { name: 'StarFillIcon' }, slots: { default: 'x' } })
    expect(slot.text()).toBe('x')
    expect(slot.find('svg').exists()).toBe(false)
    const both = mount(IconButton, {
      props: { svg: markRaw(icons.SearchIcon!), name: 'StarFillIcon' },
    })
    expect(both.html()).toBe(mount(IconButton, { props: { name: 'SearchIcon' } }).html())
    expect(mount(IconButton).element.children).toHaveLength(0)
  })
})

describe('buttons', () => {
  it('disables a loading button and spins the registry icon', () => {
    const wrapper = mount(BaseButton, {
      ...mountOptions(),
      props: { loading: true },
      attrs: { label: 'Save' },
    })
    expect(wrapper.attributes('disabled')).toBe('')
    expect(wrapper.classes()).toContain('z-base-button')
    expect(wrapper.find('svg.z-svg').classes()).toEqual(
      expect.arrayContaining(['size-3', 'animate-spin']),
    )
  })

  it('lets a page replace the spinner', () => {
    const wrapper = mount(BaseButton, {
      ...mountOptions(),
      props: { loading: true },
      slots: { loadingicon: '<i class="mine" />' },
    })
    expect(wrapper.find('i.mine').exists()).toBe(true)
    expect(wrapper.find('svg.z-svg').exists()).toBe(false)
  })

  it('makes the secondary button an outlined kit button and hands slots on', async () => {
    const onClick = vi.fn()
    const wrapper = mount(SecondaryButton, {
      ...mountOptions(),
      slots: { default: 'Close' },
      attrs: { onClick },
    })
    expect(wrapper.classes()).toEqual(
      expect.arrayContaining(['z-secondary-button', 'z-base-button', 'p-button-outlined']),
    )
    expect(wrapper.text()).toBe('Close')
    await wrapper.trigger('click')
    expect(onClick).toHaveBeenCalledOnce()
    expect(wrapper.attributes('disabled')).toBeUndefined()
  })
})

describe('InputText', () => {
  it('is the kit input with its class and v-model', async () => {
    const wrapper = mount(InputText, {
      ...mountOptions(),
      props: { modelValue: '10.0.0.1' } as never,
    })
    expect(wrapper.classes()).toEqual(expect.arrayContaining(['z-inputtext', 'p-inputtext']))
    expect((wrapper.element as HTMLInputElement).value).toBe('10.0.0.1')
    await wrapper.setValue('10.0.0.2')
    expect(wrapper.emitted('update:modelValue')).toEqual([['10.0.0.2']])
  })
})

describe('ptMerge', () => {
  it('resolves utility conflicts in favour of the later class and merges the rest as Vue does', () => {
    const first = vi.fn()
    const second = vi.fn()
    const merged = ptMerge(
      { class: ['px-2 text-red-500', { hidden: true }], onClick: first, style: { color: 'red' } },
      undefined,
      { class: 'px-4', onClick: second, style: { margin: '1px' }, id: 'x' },
    )
    expect(merged.class).toBe('text-red-500 hidden px-4')
    expect(merged.onClick).toEqual([first, second])
    expect(merged.style).toEqual({ color: 'red', margin: '1px' })
    expect(merged.id).toBe('x')
  })
})

describe('Select', () => {
  const options = [
    { label: 'Zero', value: 0 },
    { label: 'One', value: 1 },
  ]
  const shown = (props: Record<string, unknown>, slots = {}) =>
    mount(Select, { ...mountOptions(), props, slots })

  it('shows the label of the option valued 0', () => {
    const wrapper = shown({ options, optionLabel: 'label', optionValue: 'value', modelValue: 0 })
    expect(wrapper.find('.z-ellipsis').text()).toBe('Zero')
    expect(wrapper.classes()).toContain('z-select')
  })

  it('shows the placeholder for none or the empty text, else a no-break space', () => {
    const base = { options, optionLabel: 'label', optionValue: 'value' }
    for (const modelValue of [null, undefined, '']) {
      expect(
        shown({ ...base, modelValue, placeholder: 'Pick one' })
          .find('.z-ellipsis')
          .text(),
      ).toBe('Pick one')
      expect(shown({ ...base, modelValue }).find('.z-ellipsis').element.textContent).toBe('\u00a0')
    }
  })

  it('marks the arrow disabled for a present, empty disabled attribute', () => {
    const wrapper = mount(Select, {
      ...mountOptions(),
      attrs: { disabled: '' },
      props: { options },
    })
    expect(wrapper.find('.z-select-dropdownicon').classes()).toContain(
      'z-select-dropdownicon--disabled',
    )
    const enabled = shown({ options })
    expect(enabled.find('.z-select-dropdownicon').classes()).not.toContain(
      'z-select-dropdownicon--disabled',
    )
  })

  it('lets a filled slot win over its own', () => {
    const wrapper = shown(
      { options, optionLabel: 'label', optionValue: 'value', modelValue: 1 },
      { value: '<b class="custom">mine</b>', dropdownicon: '<i class="arrow" />' },
    )
    expect(wrapper.find('b.custom').exists()).toBe(true)
    expect(wrapper.find('.z-ellipsis').exists()).toBe(false)
    expect(wrapper.find('i.arrow').exists()).toBe(true)
    expect(wrapper.find('.z-select-dropdownicon').exists()).toBe(false)
  })
})

describe('optionLabelOf', () => {
  const options = [
    { name: 'eth0', id: 'a' },
    { name: null, id: 'b' },
  ]
  const cases: [string, unknown[], string][] = [
    ['none', [null, options, 'name', 'id'], ''],
    ['found with a label', ['a', options, 'name', 'id'], 'eth0'],
    ['found with a none label', ['b', options, 'name', 'id'], ''],
    ['found without optionLabel', ['a', options, undefined, 'id'], 'a'],
    ['not among the options', ['zz', options, 'name', 'id'], 'zz'],
    ['strict equality', ['0', [{ v: 0, l: 'zero' }], 'l', 'v'], '0'],
    ['options not a list', [3, null, 'name', 'id'], '3'],
    [
      'functions of the option',
      [2, [{ n: 2 }], (o: { n: number }) => `#${o.n}`, (o: { n: number }) => o.n],
      '#2',
    ],
    ['object value with optionLabel', [{ name: 'wlan0' }, options, 'name', undefined], 'wlan0'],
    [
      'object value without optionLabel',
      [{ name: 'wlan0' }, options, undefined, undefined],
      '[object Object]',
    ],
    ['plain value', [7, options, 'name', undefined], '7'],
  ]
  it.each(cases)('%s', (_, args, expected) => {
    expect(optionLabelOf(...(args as Parameters<typeof optionLabelOf>))).toBe(expected)
  })
})

describe('Ellipsis', () => {
  // Gives the element new sizes, then lets the pointer or the focus arrive.
  async function measure(el: Element, client: number, scroll: number, how = 'mouseenter') {
    layout(el, client, scroll)
    el.dispatchEvent(new Event(how, { bubbles: how === 'focusin' }))
    await nextTick()
  }

  function layout(el: Element, client: number, scroll: number) {
    Object.defineProperty(el, 'clientWidth', { configurable: true, get: () => client })
    Object.defineProperty(el, 'scrollWidth', { configurable: true, get: () => scroll })
    Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => 20 })
    Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => 20 })
  }

  it('shows no tooltip while the text fits, and the full text once it no longer does', async () => {
    const options = mountOptions()
    const wrapper = mount(Ellipsis, { ...options, props: { text: '192.168.100.200' } })
    await measure(wrapper.element, 120, 120)
    expect(options.tooltip.valueOf(wrapper.element)).toMatchObject({ disabled: true })

    // The window narrowed: the next arrival of the pointer finds it cut.
    await measure(wrapper.element, 60, 120)
    expect(options.tooltip.valueOf(wrapper.element)).toEqual({
      disabled: false,
      content: '192.168.100.200',
    })

    await measure(wrapper.element, 200, 120, 'focusin')
    expect(options.tooltip.valueOf(wrapper.element)).toEqual({
      disabled: true,
      content: '192.168.100.200',
    })
  })

  it('prefers tip, then text, then the rendered text, and tooltipProps never change the text', async () => {
    const options = mountOptions()
    const wrapper = mount(Ellipsis, {
      ...options,
      props: { text: 'text', tip: 'the tip', tooltipProps: { content: 'x', placement: 'bottom' } },
    })
    await measure(wrapper.element, 10, 50)
    expect(options.tooltip.valueOf(wrapper.element)).toEqual({
      disabled: false,
      placement: 'bottom',
      content: 'the tip',
    })

    const slotted = mount(Ellipsis, {
      ...options,
      slots: { default: (p: { isShown: boolean }) => h('span', `slot ${p.isShown}`) },
    })
    await measure(slotted.element, 10, 50)
    expect(options.tooltip.valueOf(slotted.element)).toMatchObject({ content: 'slot false' })
    expect(slotted.text()).toBe('slot true')
  })

  it('reads no layout until the pointer or the focus arrives', async () => {
    const wrapper = mount(Ellipsis, { ...mountOptions(), props: { text: 'a' } })
    const reads = vi.fn(() => 10)
    Object.defineProperty(wrapper.element, 'scrollWidth', { configurable: true, get: reads })
    await wrapper.setProps({ text: 'ab' })
    await flush()
    expect(reads).not.toHaveBeenCalled()
    wrapper.element.dispatchEvent(new Event('mouseenter'))
    expect(reads).toHaveBeenCalledTimes(1)
  })

  it('sets its line clamp and word breaking by maxLine, one line by the style sheet', () => {
    // No inline style for the default: the web view keeps memory for each
    // element that had one, and a table holds several per row.
    const one = mount(Ellipsis, mountOptions())
    expect(one.attributes('style')).toBeUndefined()
    const sheet = readFileSync(join(__dirname, '../src/styles/components.css'), 'utf8')
    const rule = sheet.slice(sheet.indexOf('.z-ellipsis {'))
    expect(rule.slice(0, rule.indexOf('}'))).toMatch(
      /--z-ellipsis-max-line: 1;[\s\S]*--z-ellipsis-word-break: break-all;/,
    )
    const two = mount(Ellipsis, { ...mountOptions(), props: { maxLine: 2 } })
    expect(two.attributes('style')).toContain('--z-ellipsis-max-line: 2')
    expect(two.attributes('style')).toContain('--z-ellipsis-word-break: break-word')
  })
})

describe('Loading', () => {
  it('places the overlay into its target only while loading', async () => {
    const wrapper = mount(Loading, { ...mountOptions(), props: { isLoading: true } })
    await nextTick()
    expect(document.body.querySelector('.z-loading .z-loading-text')?.textContent?.trim()).toBe(
      'Loading...',
    )
    await wrapper.setProps({ text: null })
    expect(document.body.querySelector('.z-loading-dots')).not.toBeNull()
    expect(document.body.querySelector('.z-loading-text')).toBeNull()
    await wrapper.setProps({ isLoading: false })
    await nextTick()
    expect(document.body.querySelector('.z-loading')).toBeNull()
  })
})
