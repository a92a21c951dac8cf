import { Channel, invoke, Resource } from './core'

export type MenuKind = 'Menu' | 'Submenu' | 'MenuItem' | 'Predefined'

interface ItemRef {
  rid: number
  kind: MenuKind
  id: string
}

abstract class MenuEntry extends Resource {
  readonly id: string
  abstract readonly kind: MenuKind

  constructor(rid: number, id: string) {
    super(rid)
    this.id = id
  }

  toRef(): { rid: number; kind: MenuKind } {
    return { rid: this.rid, kind: this.kind }
  }
}

export interface MenuItemOptions {
  id?: string
  text: string
  enabled?: boolean
  accelerator?: string | null
  action?: (id: string) => void
}

export class MenuItem extends MenuEntry {
  readonly kind = 'MenuItem' as const

  static async new(options: MenuItemOptions): Promise<MenuItem> {
    const { action, ...rest } = options
    const handler = action ? new Channel<string>((id) => action(id)) : undefined
    const created = await invoke<{ rid: number; id: string }>('plugin:menu|new', {
      kind: 'MenuItem',
      options: { ...rest, ...(handler ? { handler } : {}) },
    })
    return new MenuItem(created.rid, created.id)
  }
}

export class PredefinedMenuItem extends MenuEntry {
  readonly kind = 'Predefined' as const
}

export type MenuEntryLike = MenuItem | Submenu | PredefinedMenuItem

function fromRef(ref: ItemRef): MenuEntryLike {
  switch (ref.kind) {
    case 'Submenu':
      return new Submenu(ref.rid, ref.id)
    case 'MenuItem':
      return new MenuItem(ref.rid, ref.id)
    default:
      return new PredefinedMenuItem(ref.rid, ref.id)
  }
}

abstract class MenuContainer extends MenuEntry {
  async items(): Promise<MenuEntryLike[]> {
    const refs = await invoke<ItemRef[]>('plugin:menu|items', { rid: this.rid, kind: this.kind })
    return refs.map(fromRef)
  }

  async removeAt(position: number): Promise<MenuEntryLike | null> {
    const ref = await invoke<ItemRef | null>('plugin:menu|remove_at', {
      rid: this.rid,
      kind: this.kind,
      position,
    })
    return ref ? fromRef(ref) : null
  }

  async insert(items: MenuEntryLike | MenuEntryLike[], position: number): Promise<void> {
    const list = Array.isArray(items) ? items : [items]
    await invoke('plugin:menu|insert', {
      rid: this.rid,
      kind: this.kind,
      items: list.map((item) => item.toRef()),
      position,
    })
  }
}

export class Submenu extends MenuContainer {
  readonly kind = 'Submenu' as const
}

export interface MenuOptions {
  id?: string
  items?: MenuEntryLike[]
}

export class Menu extends MenuContainer {
  readonly kind = 'Menu' as const

  static async new(options: MenuOptions = {}): Promise<Menu> {
    const created = await invoke<{ rid: number; id: string }>('plugin:menu|new', {
      kind: 'Menu',
      options: {
        ...(options.id !== undefined ? { id: options.id } : {}),
        items: (options.items ?? []).map((item) => item.toRef()),
      },
    })
    return new Menu(created.rid, created.id)
  }

  static async default(): Promise<Menu> {
    const created = await invoke<{ rid: number; id: string }>('plugin:menu|create_default')
    return new Menu(created.rid, created.id)
  }

  async setAsAppMenu(): Promise<void> {
    await invoke('plugin:menu|set_as_app_menu', { rid: this.rid })
  }
}
