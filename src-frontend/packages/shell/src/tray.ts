import { Channel, invoke, Resource } from './core'
import type { Image } from './image'
import type { Menu } from './menu'

export type MouseButton = 'Left' | 'Right' | 'Middle'

export type TrayIconEvent =
  | { type: 'Click'; id: string; button: MouseButton; buttonState: 'Up' | 'Down' }
  | { type: 'DoubleClick' | 'Enter' | 'Move' | 'Leave'; id: string }

export interface TrayIconOptions {
  id: string
  icon?: Image | null
  tooltip?: string | null
  menu?: Menu | null
  showMenuOnLeftClick?: boolean
  action?: (event: TrayIconEvent) => void
}

export class TrayIcon extends Resource {
  readonly id: string

  constructor(rid: number, id: string) {
    super(rid)
    this.id = id
  }

  static async getById(id: string): Promise<TrayIcon | null> {
    const rid = await invoke<number | null>('plugin:tray|get_by_id', { id })
    return rid === null ? null : new TrayIcon(rid, id)
  }

  static async new(options: TrayIconOptions): Promise<TrayIcon> {
    const handler = options.action ? new Channel<TrayIconEvent>(options.action) : null
    const created = await invoke<{ rid: number; id: string }>('plugin:tray|new', {
      options: {
        id: options.id,
        icon: options.icon ? options.icon.rid : null,
        tooltip: options.tooltip ?? null,
        menu: options.menu ? options.menu.rid : null,
        showMenuOnLeftClick: options.showMenuOnLeftClick ?? true,
        handler,
      },
    })
    return new TrayIcon(created.rid, created.id)
  }
}
