import { invoke, Resource } from './core'

// One store per file, shared with the other windows and the native side; it
// writes its file by itself after a change.
export class Store extends Resource {
  static async load(path: string): Promise<Store> {
    return new Store(await invoke<number>('plugin:store|load', { path }))
  }

  // `exists` tells an absent key from a stored null.
  get(key: string): Promise<{ exists: boolean; value: unknown }> {
    return invoke('plugin:store|get', { rid: this.rid, key })
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { rid: this.rid, key, value })
  }
}
