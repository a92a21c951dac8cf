import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@zelto-finder/shell/testing'

// The settings module keeps its store per page, so each test gets a fresh copy.
async function freshSettings() {
  vi.resetModules()
  return import('../src/settings')
}

const parseList = (value: unknown) => (Array.isArray(value) ? value : ['default'])

let shell: FakeShell
beforeEach(() => {
  shell = installFakeShell()
})
afterEach(uninstallFakeShell)

describe('readSetting and writeSetting', () => {
  it('round-trips a value, keeps a stored null and gives absent for a missing key', async () => {
    const { readSetting, writeSetting } = await freshSettings()
    await writeSetting('scan.savedRanges', [{ from: '10.0.0.1', to: '10.0.0.9' }])
    expect(await readSetting('scan.savedRanges', parseList)).toEqual([
      { from: '10.0.0.1', to: '10.0.0.9' },
    ])
    shell.store.set('finder.sort', null)
    const seen: unknown[] = []
    await readSetting('finder.sort', (value) => seen.push(value))
    await readSetting('finder.bookmarks', (value) => seen.push(value))
    expect(seen).toEqual([null, undefined])
  })

  it('loads settings.json once for all reads and writes of the page', async () => {
    const { readSetting, writeSetting } = await freshSettings()
    await Promise.all([
      readSetting('a', parseList),
      writeSetting('b', 1),
      readSetting('c', parseList),
    ])
    await readSetting('d', parseList)
    expect(shell.callsOf('plugin:store|load')).toEqual([{ path: 'settings.json' }])
  })

  it('after a failed load reads give defaults and writes change nothing, with no retry', async () => {
    shell.fail('plugin:store|load', 'failed to read settings.json')
    shell.store.set('scan.savedRanges', [{ from: '1.1.1.1', to: '1.1.1.2' }])
    const { readSetting, writeSetting } = await freshSettings()
    expect(await readSetting('scan.savedRanges', parseList)).toEqual(['default'])
    await writeSetting('scan.savedRanges', [])
    expect(await readSetting('scan.savedRanges', parseList)).toEqual(['default'])
    expect(shell.store.get('scan.savedRanges')).toEqual([{ from: '1.1.1.1', to: '1.1.1.2' }])
    expect(shell.callsOf('plugin:store|load')).toHaveLength(1)
    expect(shell.callsOf('plugin:store|set')).toEqual([])
  })

  it('gives the parser absent when the read fails or the parser throws', async () => {
    const { readSetting, writeSetting } = await freshSettings()
    shell.fail('plugin:store|get', 'store closed')
    expect(await readSetting('x', parseList)).toEqual(['default'])

    shell.store.set('y', { broken: true })
    shell.handle('plugin:store|get', () => ({ exists: true, value: { broken: true } }))
    const strict = (value: unknown) => {
      if (value !== undefined) throw new Error('unusable')
      return 'fallback'
    }
    expect(await readSetting('y', strict)).toBe('fallback')

    shell.fail('plugin:store|set', 'disk full')
    await expect(writeSetting('z', 1)).resolves.toBeUndefined()
  })

  it('never asks the store to save', async () => {
    const { writeSetting } = await freshSettings()
    await writeSetting('finder.sort', { field: null, order: null })
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:store|load', 'plugin:store|set'])
  })
})
