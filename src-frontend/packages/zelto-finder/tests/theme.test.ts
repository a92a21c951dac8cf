import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import FullAura from '@primeuix/themes/aura'
import { definePreset } from '@primeuix/themes'
import { Theme } from '@primeuix/styled'
import { primaryPalette, sharedPreset, ZeltoPreset } from '../src/theme/preset'
import { cssOnlyPreset, themeVariablesCss, type ThemePreset } from '../src/theme/buildTheme'
import { themeOptions } from '../src/theme/themeOptions'

type Preset = Record<string, unknown> & { components: Record<string, unknown> }
const preset = ZeltoPreset as unknown as Preset
const full = definePreset(FullAura, sharedPreset, primaryPalette) as unknown as Preset

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return sources(path)
    return /\.(vue|ts)$/.test(entry.name) ? [readFileSync(path, 'utf8')] : []
  })
}

describe('theme preset', () => {
  it('has the token set of every kit component that the front end imports', () => {
    const used = new Set<string>()
    for (const text of sources(join(__dirname, '../src'))) {
      for (const match of text.matchAll(/from 'primevue\/([a-z]+)'/g)) used.add(match[1]!)
    }
    // Column draws nothing of its own; config is the kit's installer.
    used.delete('column')
    used.delete('config')
    expect(used.size).toBeGreaterThan(0)
    for (const name of used) expect(Object.keys(preset.components)).toContain(name)
  })

  it('gives every component it keeps the values of the whole Aura preset', () => {
    for (const name of Object.keys(preset.components)) {
      expect(preset.components[name], name).toEqual(full.components[name])
    }
    for (const part of ['primitive', 'semantic', 'css']) {
      expect(preset[part], part).toEqual(full[part])
    }
  })
})

describe('theme made at build time', () => {
  const names = Object.keys(preset.components)

  // What the kit writes into the page with the given preset: the variables'
  // sheets, and the preset's own CSS that it adds to its global and
  // component rules.
  function written(given: ThemePreset) {
    Theme.setTheme({ preset: given, options: themeOptions })
    const sheets = [
      Theme.getCommonStyleSheet('', {}),
      ...names.map((name) => Theme.getStyleSheet(name, {})),
    ]
    const rules = [
      Theme.getCommon('', {}).style ?? '',
      ...names.map((name) => Theme.getComponent(name, {}).style ?? ''),
    ]
    return { sheets: sheets.join(''), rules }
  }
  const declarations = (css: string) => [...css.matchAll(/(--p-[\w-]+):([^;}]*)/g)].map((m) => m[0])

  it('leaves the page the same rules and no variables, which the build makes', () => {
    const whole = written(preset)
    const page = written(cssOnlyPreset(preset))
    expect(declarations(page.sheets)).toEqual([])
    expect(page.rules).toEqual(whole.rules)
    expect(whole.rules.join('')).toContain('p-datatable')

    const built = declarations(themeVariablesCss(preset))
    expect(built.length).toBeGreaterThan(500)
    expect(built).toEqual(declarations(whole.sheets))
  })
})
