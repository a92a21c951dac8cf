import { createI18n } from 'vue-i18n'
import PrimeVue from 'primevue/config'
import type { Directive } from 'vue'
import { afterEach, beforeEach, vi } from 'vitest'
import enUS from '../src/locales/en-US.json'

export function testI18n() {
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale: 'en-US',
    messages: { 'en-US': enUS },
    missingWarn: false,
    fallbackWarn: false,
  })
}

// Records what each element's tooltip directive was given last.
export function tooltipRecorder() {
  const values = new WeakMap<Element, Record<string, unknown>>()
  const directive: Directive<Element, Record<string, unknown>> = {
    mounted: (el, binding) => void values.set(el, binding.value),
    updated: (el, binding) => void values.set(el, binding.value),
  }
  return { directive, valueOf: (el: Element) => values.get(el) }
}

export function mountOptions(extra: { directives?: Record<string, Directive> } = {}) {
  const tooltip = tooltipRecorder()
  return {
    tooltip,
    global: {
      plugins: [testI18n(), [PrimeVue, { theme: 'none' }]] as never[],
      directives: { tooltip: tooltip.directive, ...(extra.directives ?? {}) },
    },
  }
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

// The device table draws the rows in view of its scroller, which needs a
// layout: a viewport of 400 by 800 px, and paddings of 0px where it reads
// them (happy-dom has no layout). Call it inside a describe block.
export function stubTableLayout(): void {
  const sizes = { offsetHeight: 400, offsetWidth: 800, offsetParent: document.body }
  const held = new Map<string, PropertyDescriptor | undefined>()
  const computed = window.getComputedStyle.bind(window)
  beforeEach(() => {
    vi.spyOn(window, 'getComputedStyle').mockImplementation((el) => {
      const style = computed(el)
      return new Proxy(style, {
        get: (target, key) => {
          const value = Reflect.get(target, key)
          if (typeof value === 'function') return value.bind(target)
          return typeof key === 'string' && /^(padding|top|left|right|bottom)/.test(key) && !value
            ? '0px'
            : value
        },
      })
    })
    for (const [name, value] of Object.entries(sizes)) {
      held.set(name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name))
      Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value })
    }
  })
  afterEach(() => {
    vi.restoreAllMocks()
    for (const [name, descriptor] of held) {
      if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor)
    }
  })
}
