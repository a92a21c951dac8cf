import type { Plugin } from 'vite'
import { ZeltoPreset } from './src/theme/preset'
import { cssOnlyPreset, themeVariablesCss, type ThemePreset } from './src/theme/buildTheme'

// The theme's variables as a style sheet and the page's token-free preset,
// both made from the preset at build time (src/theme/buildTheme.ts).
const VARIABLES = 'virtual:theme-variables.css'
const PRESET = 'virtual:theme-preset'
// A path ending in .css, so that the bundler treats it as a style sheet.
const VARIABLES_RESOLVED = '/__theme-variables.css'
const PRESET_RESOLVED = '\0' + PRESET

export function themeCss(): Plugin {
  return {
    name: 'zelto-theme-css',
    resolveId(id) {
      if (id === VARIABLES) return VARIABLES_RESOLVED
      if (id === PRESET) return PRESET_RESOLVED
      return undefined
    },
    load(id) {
      if (id === VARIABLES_RESOLVED) return themeVariablesCss(ZeltoPreset as ThemePreset)
      if (id === PRESET_RESOLVED)
        return `export default ${JSON.stringify(cssOnlyPreset(ZeltoPreset as ThemePreset))}`
      return undefined
    },
  }
}
