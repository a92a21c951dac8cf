import { invoke } from './core'

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url, with: null })
}

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:'])
let linkHandlerInstalled = false

function onLinkClick(event: MouseEvent): void {
  if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return
  const target = event.target instanceof Element ? event.target : null
  const anchor = target?.closest('a')
  if (!anchor || !anchor.href) return
  const opensNewWindow = anchor.target === '_blank' || event.ctrlKey || event.shiftKey
  if (!opensNewWindow) return
  let url: URL
  try {
    url = new URL(anchor.href)
  } catch {
    return
  }
  if (!EXTERNAL_SCHEMES.has(url.protocol)) return
  event.preventDefault()
  openUrl(url.href).catch((error) => console.error('Failed to open link:', error))
}

// Links that would open a new window go to the user's browser instead.
export function installLinkOpener(): void {
  if (linkHandlerInstalled || typeof window === 'undefined') return
  linkHandlerInstalled = true
  window.addEventListener('click', onLinkClick, true)
}
