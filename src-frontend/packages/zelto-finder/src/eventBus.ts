import mitt from 'mitt'

export type BusEvents = {
  'language:change': { locale: string }
}

// The page's own event bus; nothing crosses to other windows through it.
export const bus = mitt<BusEvents>()
