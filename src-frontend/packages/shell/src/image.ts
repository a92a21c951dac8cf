import { invoke, Resource } from './core'
import { base64ToBytes, bytesToBase64 } from './base64'

export class Image extends Resource {
  static async new(rgba: Uint8Array, width: number, height: number): Promise<Image> {
    const rid = await invoke<number>('plugin:image|new', {
      rgba: bytesToBase64(rgba),
      width,
      height,
    })
    return new Image(rid)
  }

  // PNG or ICO file contents.
  static async fromBytes(bytes: Uint8Array): Promise<Image> {
    return new Image(
      await invoke<number>('plugin:image|from_bytes', { bytes: bytesToBase64(bytes) }),
    )
  }

  async rgba(): Promise<Uint8Array> {
    return base64ToBytes(await invoke<string>('plugin:image|rgba', { rid: this.rid }))
  }

  size(): Promise<{ width: number; height: number }> {
    return invoke('plugin:image|size', { rid: this.rid })
  }
}
