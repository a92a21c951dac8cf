import type { LocationQuery } from 'vue-router'

export interface UpdateQuery {
  version: string
  releaseNoteUrl: string
  checkFailed: boolean
}

function text(value: LocationQuery[string] | undefined): string {
  const first = Array.isArray(value) ? value[0] : value
  return typeof first === 'string' ? first : ''
}

// Only an https address becomes a link; any other note gives none.
export function readUpdateQuery(query: LocationQuery): UpdateQuery {
  const note = text(query.note)
  return {
    version: text(query.version),
    releaseNoteUrl: note.startsWith('https://') ? note : '',
    checkFailed: text(query.failed) === '1',
  }
}
