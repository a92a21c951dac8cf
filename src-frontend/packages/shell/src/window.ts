import { currentLabel, invoke } from './core'
import { listen, type UnlistenFn } from './event'
import { PhysicalPosition, PhysicalSize } from './dpi'

export interface CloseRequestedEvent {
  // The shell keeps a window open while a page listens to its close request;
  // calling preventDefault only records the page's decision for the handler.
  preventDefault(): void
  isPreventDefault(): boolean
}

export class Window {
  readonly label: string

  constructor(label: string) {
    this.label = label
  }

  static async getByLabel(label: string): Promise<Window | null> {
    const labels = await invoke<string[]>('plugin:window|get_all_windows')
    return labels.includes(label) ? new Window(label) : null
  }

  private call<T>(command: string): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label })
  }

  show(): Promise<void> {
    return this.call('show')
  }

  hide(): Promise<void> {
    return this.call('hide')
  }

  close(): Promise<void> {
    return this.call('close')
  }

  unminimize(): Promise<void> {
    return this.call('unminimize')
  }

  setFocus(): Promise<void> {
    return this.call('set_focus')
  }

  isMinimized(): Promise<boolean> {
    return this.call('is_minimized')
  }

  scaleFactor(): Promise<number> {
    return this.call('scale_factor')
  }

  async outerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<{ x: number; y: number }>('outer_position')
    return new PhysicalPosition(p.x, p.y)
  }

  async outerSize(): Promise<PhysicalSize> {
    const s = await this.call<{ width: number; height: number }>('outer_size')
    return new PhysicalSize(s.width, s.height)
  }

  // While subscribed, a close request leaves the window open and runs the
  // handler; unless the handler calls preventDefault the window is closed.
  onCloseRequested(
    handler: (event: CloseRequestedEvent) => void | Promise<void>,
  ): Promise<UnlistenFn> {
    return listen<null>('shell:window-close-requested', async () => {
      let prevented = false
      const event: CloseRequestedEvent = {
        preventDefault: () => {
          prevented = true
        },
        isPreventDefault: () => prevented,
      }
      await handler(event)
      if (!prevented) await this.close()
    })
  }
}

export function getCurrentWindow(): Window {
  return new Window(currentLabel())
}
