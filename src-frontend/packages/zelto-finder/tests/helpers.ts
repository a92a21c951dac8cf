import { createI18n } from 'vue-i18n'
import PrimeVue from 'primevue/config'
import type { Directive } from 'vue'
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
