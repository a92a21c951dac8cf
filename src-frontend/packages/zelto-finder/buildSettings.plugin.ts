import { readFileSync } from 'node:fs'
import type { Plugin } from 'vite'

// The release servers and legal pages come from the native build's settings
// (cmake/settings.cmake), which CMake writes as JSON; scripts/build hands its
// path over in ZF_BUILD_SETTINGS so both sides are built from one fact.
const ID = 'virtual:build-settings'
const RESOLVED = '\0' + ID

export function buildSettings(path = process.env.ZF_BUILD_SETTINGS): Plugin {
  return {
    name: 'zelto-build-settings',
    resolveId(id) {
      return id === ID ? RESOLVED : undefined
    },
    load(id) {
      if (id !== RESOLVED) return undefined
      if (!path) {
        throw new Error('ZF_BUILD_SETTINGS is not set: build the front end through scripts/build')
      }
      const settings: unknown = JSON.parse(readFileSync(path, 'utf8'))
      return `export default ${JSON.stringify(settings)}`
    },
  }
}
