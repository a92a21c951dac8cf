import { markRaw } from 'vue'
import preset from 'virtual:theme-preset'
import 'virtual:theme-variables.css'
import { themeOptions } from './themeOptions'

export const primeVueOptions = {
  // Raw: the kit deep-watches its configuration. Nothing changes it.
  theme: markRaw({ preset, options: themeOptions }),
  zIndex: { modal: 1100, overlay: 10000, menu: 10000, tooltip: 20000 },
}

export const floatingVueOptions = {
  themes: { tooltip: { overflowPadding: 8 } },
}
