import { invoke } from './core'
import { base64ToBytes, bytesToBase64 } from './base64'

export interface ShellFetchInit {
  method?: string
  headers?: Record<string, string> | [string, string][]
  body?: string | Uint8Array | null
  connectTimeout?: number
  maxRedirections?: number
  signal?: AbortSignal
}

interface SendReply {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
  rid: number
}

function abortError(): DOMException {
  return new DOMException('The request was aborted', 'AbortError')
}

// fetch() through the shell's HTTP client, which sends only URLs inside its
// scope. The body is read in one piece.
export async function fetch(url: string, init: ShellFetchInit = {}): Promise<Response> {
  const { signal } = init
  if (signal?.aborted) throw abortError()
  const headers = Array.isArray(init.headers) ? init.headers : Object.entries(init.headers ?? {})
  const body = init.body ?? null
  const data =
    body === null
      ? null
      : bytesToBase64(typeof body === 'string' ? new TextEncoder().encode(body) : body)
  const requestRid = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: (init.method ?? 'GET').toUpperCase(),
      url,
      headers,
      data,
      ...(init.connectTimeout !== undefined ? { connectTimeout: init.connectTimeout } : {}),
      ...(init.maxRedirections !== undefined ? { maxRedirections: init.maxRedirections } : {}),
    },
  })
  const cancelRequest = () => {
    invoke('plugin:http|fetch_cancel', { rid: requestRid }).catch(() => {})
  }
  signal?.addEventListener('abort', cancelRequest, { once: true })
  try {
    const sent = await invoke<SendReply>('plugin:http|fetch_send', { rid: requestRid })
    if (signal?.aborted) {
      invoke('plugin:http|fetch_cancel_body', { rid: sent.rid }).catch(() => {})
      throw abortError()
    }
    const bytes = base64ToBytes(
      await invoke<string>('plugin:http|fetch_read_body', { rid: sent.rid }),
    )
    if (signal?.aborted) throw abortError()
    const nullBody = [101, 103, 204, 205, 304].includes(sent.status)
    const response = new Response(nullBody ? null : (bytes as BodyInit), {
      status: sent.status,
      statusText: sent.statusText,
      headers: sent.headers,
    })
    Object.defineProperty(response, 'url', { value: sent.url })
    return response
  } finally {
    signal?.removeEventListener('abort', cancelRequest)
  }
}
