import { Channel, invoke, Resource } from './core'

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' }

interface UpdateMetadata {
  rid: number
  currentVersion: string
  version: string
  date: string | null
  body: string | null
}

export class Update extends Resource {
  readonly currentVersion: string
  readonly version: string
  readonly date: string | null
  readonly body: string | null

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid)
    this.currentVersion = metadata.currentVersion
    this.version = metadata.version
    this.date = metadata.date
    this.body = metadata.body
  }

  // The installer runs only after its signature was verified natively.
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    await invoke('plugin:updater|download_and_install', {
      rid: this.rid,
      onEvent: new Channel(onEvent),
    })
  }
}

export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check')
  return metadata ? new Update(metadata) : null
}
