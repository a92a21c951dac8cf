// One discovered device as the native watch sends it.
export interface ServiceRecord {
  id: string
  name: string
  service_type: string
  hostname: string
  addresses: string[]
  port: number
  txt_records?: Record<string, string> | null
}

export interface ScanProgress {
  done: number
  total: number
}

// A message on the watch channel, tagged by `type`.
export type WatchEvent =
  | { type: 'upsert'; generation: number; service: ServiceRecord }
  | { type: 'removed'; generation: number; id: string }
  | { type: 'heartbeat'; generation: number }
