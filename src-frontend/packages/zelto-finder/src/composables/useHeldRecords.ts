import { computed, shallowRef } from 'vue'
import { rowsFromRecords } from '../devices/deviceRow'
import type { ServiceRecord, WatchEvent } from '../devices/serviceRecord'

// The live devices' records as the watch brought them, and their rows.
export function useHeldRecords(onRemoved: (id: string) => void) {
  // By id, in order of first arrival. A message changes the map in place;
  // the list and its rows are made again once per rendering, however many
  // messages one delivery of the shell brought.
  const held = new Map<string, ServiceRecord>()
  // The generation each record last came with, and the newest one any
  // message brought.
  const generationOf = new Map<string, number>()
  let newest = 0
  const changes = shallowRef(0)
  const records = computed(() => {
    void changes.value
    return [...held.values()]
  })
  const deviceRows = computed(() => rowsFromRecords(records.value))

  function setRecords(list: readonly ServiceRecord[]): void {
    held.clear()
    generationOf.clear()
    for (const record of list) {
      held.set(record.id, record)
      generationOf.set(record.id, newest)
    }
    changes.value++
  }

  // A held id keeps its place in the map: replaced in place, else appended.
  function upsert(record: ServiceRecord, generation: number): void {
    held.set(record.id, record)
    generationOf.set(record.id, generation)
    changes.value++
  }

  function remove(id: string): void {
    if (!held.delete(id)) return
    generationOf.delete(id)
    changes.value++
    onRemoved(id)
  }

  // A new native watch starts with nothing sent and never sends `removed` for a
  // device that left before it began; its first look sends every record there is.
  function keepOnly(ids: ReadonlySet<string>): void {
    for (const id of [...held.keys()]) if (!ids.has(id)) remove(id)
  }

  // A sweep's start: the records of older generations go. Those the newest
  // generation brought stay, as its watch does not send them again; the
  // sweep's event and the watch's messages are separate streams, so they may
  // well have come first.
  function dropOlderGenerations(): void {
    for (const [id, generation] of [...generationOf]) if (generation < newest) remove(id)
  }

  // What applies the messages of one watch attempt: at its first heartbeat,
  // anything it has not brought is gone.
  function receiver(): (message: WatchEvent) => void {
    const sent = new Set<string>()
    let reconciled = false
    return (message) => {
      newest = Math.max(newest, message.generation)
      if (message.type === 'upsert') {
        sent.add(message.service.id)
        upsert(message.service, message.generation)
      } else if (message.type === 'removed') remove(message.id)
      else if (message.type === 'heartbeat' && !reconciled) {
        reconciled = true
        keepOnly(sent)
      }
    }
  }

  return { records, deviceRows, setRecords, dropOlderGenerations, receiver }
}
