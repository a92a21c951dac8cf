import { currentLabel, invoke } from './core'
import { Window } from './window'

export interface WebviewWindowOptions {
  url?: string
  title?: string
  width?: number
  height?: number
  minWidth?: number
  minHeight?: number
  maxWidth?: number
  maxHeight?: number
  x?: number
  y?: number
  center?: boolean
  resizable?: boolean
  maximizable?: boolean
  minimizable?: boolean
  closable?: boolean
  visible?: boolean
  focus?: boolean
  decorations?: boolean
  maximized?: boolean
  fullscreen?: boolean
  alwaysOnTop?: boolean
  skipTaskbar?: boolean
}

export class WebviewWindow extends Window {
  // Creates a top-level window whose web view loads `url`; rejects with the
  // shell's text when the label is taken or the options are refused.
  static async create(label: string, options: WebviewWindowOptions = {}): Promise<WebviewWindow> {
    await invoke('plugin:webview|create_webview_window', { options: { ...options, label } })
    return new WebviewWindow(label)
  }

  static override async getByLabel(label: string): Promise<WebviewWindow | null> {
    const window = await Window.getByLabel(label)
    return window ? new WebviewWindow(window.label) : null
  }
}

export function getCurrentWebviewWindow(): WebviewWindow {
  return new WebviewWindow(currentLabel())
}
