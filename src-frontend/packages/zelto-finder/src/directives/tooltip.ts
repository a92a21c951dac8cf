import { options as tooltipConfig, vTooltip } from 'floating-vue'
import type { App, Directive, DirectiveBinding } from 'vue'

// The tooltip library mounts a popper component for every element that has a
// tooltip, and the device table holds several per row: a thousand rows cost
// seconds and hundreds of MiB before anything was shown. Its directive is
// bound only while the pointer is over the element or the element has focus;
// the tooltip then shows after the theme's delay, as the library's would.

type TooltipValue = string | Record<string, unknown> | null | undefined

interface Lazy {
  value: TooltipValue
  hovered: boolean
  focused: boolean
  bound: boolean
  timer: ReturnType<typeof setTimeout> | undefined
  listeners: [string, () => void][]
}

const lazyOf = new WeakMap<HTMLElement, Lazy>()

function showDelay(value: TooltipValue): number {
  const own = typeof value === 'object' && value ? value.delay : undefined
  const delay = own ?? tooltipConfig.themes?.tooltip?.delay
  if (typeof delay === 'number') return delay
  const show = (delay as { show?: unknown } | undefined)?.show
  return typeof show === 'number' ? show : 0
}

function wanted(value: TooltipValue): boolean {
  if (typeof value === 'string') return value.length > 0
  return !!value && !value.disabled && !!value.content
}

// Shown at once and by nothing else: this directive already waited for the pointer.
function boundValue(value: TooltipValue): Record<string, unknown> {
  const base = typeof value === 'string' ? { content: value } : { ...value }
  return { ...base, shown: true, triggers: [] }
}

function call(
  hook: 'beforeMount' | 'updated' | 'beforeUnmount',
  el: HTMLElement,
  value?: TooltipValue,
) {
  const run = vTooltip[hook] as (el: HTMLElement, binding: Partial<DirectiveBinding>) => void
  run(el, { value: value === undefined ? undefined : boundValue(value), modifiers: {} })
}

function unbind(el: HTMLElement, lazy: Lazy): void {
  clearTimeout(lazy.timer)
  lazy.timer = undefined
  if (lazy.bound) call('beforeUnmount', el)
  lazy.bound = false
}

function refresh(el: HTMLElement, lazy: Lazy): void {
  const active = (lazy.hovered || lazy.focused) && wanted(lazy.value)
  if (!active) return unbind(el, lazy)
  if (lazy.bound) return call('updated', el, lazy.value)
  if (lazy.timer !== undefined) return
  lazy.timer = setTimeout(() => {
    lazy.timer = undefined
    lazy.bound = true
    call('beforeMount', el, lazy.value)
  }, showDelay(lazy.value))
}

export const lazyTooltip: Directive<HTMLElement, TooltipValue> = {
  beforeMount(el, binding) {
    const lazy: Lazy = {
      value: binding.value,
      hovered: false,
      focused: false,
      bound: false,
      timer: undefined,
      listeners: [],
    }
    const set = (key: 'hovered' | 'focused', on: boolean) => () => {
      lazy[key] = on
      refresh(el, lazy)
    }
    lazy.listeners = [
      ['mouseenter', set('hovered', true)],
      ['mouseleave', set('hovered', false)],
      ['focusin', set('focused', true)],
      ['focusout', set('focused', false)],
    ]
    for (const [name, listener] of lazy.listeners) el.addEventListener(name, listener)
    lazyOf.set(el, lazy)
  },
  updated(el, binding) {
    const lazy = lazyOf.get(el)
    if (!lazy) return
    lazy.value = binding.value
    refresh(el, lazy)
  },
  beforeUnmount(el) {
    const lazy = lazyOf.get(el)
    if (!lazy) return
    for (const [name, listener] of lazy.listeners) el.removeEventListener(name, listener)
    unbind(el, lazy)
    lazyOf.delete(el)
  },
}

type Config = Record<string, unknown>

// Merged into the library's defaults key by key, as its own install does.
function mergeConfig(into: Config, from: Config): void {
  for (const [key, value] of Object.entries(from)) {
    const held = into[key]
    if (
      value &&
      typeof value === 'object' &&
      !Array.isArray(value) &&
      held &&
      typeof held === 'object'
    )
      mergeConfig(held as Config, value as Config)
    else into[key] = value
  }
}

export function installTooltips(app: App, config: Config): void {
  mergeConfig(tooltipConfig as Config, config)
  app.directive('tooltip', lazyTooltip)
}
