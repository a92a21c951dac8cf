import { Store } from '@zelto-finder/shell'

const SETTINGS_FILE = 'settings.json'

// Loaded on first use, once per page; a failed load stays failed for the
// page's life (reads fall back to defaults, writes are dropped).
let store: Promise<Store> | null = null

function settingsStore(): Promise<Store> {
  if (!store) store = Store.load(SETTINGS_FILE)
  return store
}

// `parse` receives the stored value, or undefined when the key is absent or
// anything fails; it turns whatever it gets into the page's value.
export async function readSetting<T>(key: string, parse: (value: unknown) => T): Promise<T> {
  let value: unknown
  try {
    const entry = await (await settingsStore()).get(key)
    value = entry.exists ? entry.value : undefined
  } catch {
    return parse(undefined)
  }
  try {
    return parse(value)
  } catch {
    return parse(undefined)
  }
}

// The store saves the file by itself; a failure is not reported.
export async function writeSetting(key: string, value: unknown): Promise<void> {
  try {
    await (await settingsStore()).set(key, value)
  } catch {
    // dropped on purpose
  }
}
