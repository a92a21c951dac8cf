import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import FullAura from '@primeuix/themes/aura'
import { definePreset } from '@primeuix/themes'
import { primaryPalette, sharedPreset, ZeltoPreset } from '../src/theme/preset'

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
