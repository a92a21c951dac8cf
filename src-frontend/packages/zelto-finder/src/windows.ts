import { onMounted, onUnmounted } from 'vue'
import type { RouteLocationRaw } from 'vue-router'
import {
  WebviewWindow,
  Window,
  emitTo,
  getCurrentWindow,
  invoke,
  platform,
  type CloseRequestedEvent,
  type UnlistenFn,
} from '@zelto-finder/shell'
import { router } from './router'
import { translate } from './i18n/global'
import { MAIN_WINDOW_LABEL, PRODUCT_NAME } from './constants'

export const CHILD_WINDOW_NAVIGATE = 'child-window-navigate'

export interface ChildWindowOptions {
  route: { name: string; query?: Record<string, string> }
  title: string
  width: number
  height: number
  minimizable?: boolean
}

// Centred over `parent` in logical pixels; the new window's frame is not
// counted and nothing keeps it on a screen.
export async function centredPosition(
  parent: Window,
  width: number,
  height: number,
): Promise<{ x: number; y: number }> {
  const [scale, position, size] = await Promise.all([
    parent.scaleFactor(),
    parent.outerPosition(),
    parent.outerSize(),
  ])
  const p = position.toLogical(scale)
  const s = size.toLogical(scale)
  return {
    x: Math.round(p.x + (s.width - width) / 2),
    y: Math.round(p.y + (s.height - height) / 2),
  }
}

export async function openChildWindow(label: string, options: ChildWindowOptions): Promise<void> {
  const { fullPath } = router.resolve(options.route as RouteLocationRaw)
  const existing = await WebviewWindow.getByLabel(label)
  if (existing) {
    // The open window keeps its size, title and place; its page decides
    // whether to follow the new route.
    await emitTo(label, CHILD_WINDOW_NAVIGATE, fullPath)
    if (await existing.isMinimized()) await existing.unminimize()
    await existing.setFocus()
    return
  }
  const { x, y } = await centredPosition(getCurrentWindow(), options.width, options.height)
  try {
    await WebviewWindow.create(label, {
      url: `#${fullPath}`,
      title: options.title,
      width: options.width,
      height: options.height,
      ...(options.minimizable !== undefined ? { minimizable: options.minimizable } : {}),
      resizable: false,
      x,
      y,
    })
  } catch (error) {
    console.error(`Failed to create ${label} window:`, error)
  }
}

export function openAboutWindow(): Promise<void> {
  return openChildWindow('about', {
    route: { name: 'about' },
    title: `${translate('_about.title')} ${PRODUCT_NAME}`,
    width: 400,
    height: 238,
    minimizable: false,
  })
}

export function openScanWindow(): Promise<void> {
  return openChildWindow('scan', {
    route: { name: 'scan' },
    title: translate('_scan.title'),
    width: 700,
    height: 242,
    minimizable: false,
  })
}

export interface UpdateWindowRequest {
  version?: string | null
  note?: string | null
  checkFailed?: boolean
}

export function openUpdateWindow(request: UpdateWindowRequest = {}): Promise<void> {
  const query: Record<string, string> = {}
  if (request.version != null) query.version = request.version
  if (request.note != null) query.note = request.note
  if (request.checkFailed) query.failed = '1'
  return openChildWindow('update', {
    route: { name: 'update', query },
    title: request.version ? translate('_update.versionAvailable') : '',
    width: 400,
    height: 200,
  })
}

export async function setDockVisible(visible: boolean): Promise<void> {
  try {
    await invoke('set_dock_visible', { visible })
  } catch (error) {
    console.error('Failed to change Dock visibility:', error)
  }
}

export async function showMainWindow(): Promise<void> {
  try {
    const main = await Window.getByLabel(MAIN_WINDOW_LABEL)
    if (!main) return
    await setDockVisible(true)
    await main.show()
    if (await main.isMinimized()) await main.unminimize()
    await main.setFocus()
  } catch (error) {
    console.error('Failed to show the main window:', error)
  }
}

function platformIs(name: string): boolean {
  try {
    return platform() === name
  } catch {
    return false
  }
}

export function isMac(): boolean {
  return platformIs('macos')
}

export function isLinux(): boolean {
  return platformIs('linux')
}

export function closeCurrentWindow(): Promise<void> {
  return getCurrentWindow().close()
}

// Runs `handler` on each close request of the current window while the
// calling component is mounted. A handler that does not prevent it lets the
// window close.
function onCloseRequestWhileMounted(
  handler: (event: CloseRequestedEvent) => void | Promise<void>,
): void {
  let unlisten: UnlistenFn | null = null
  let unmounted = false
  onMounted(async () => {
    const stop = await getCurrentWindow().onCloseRequested(handler)
    if (unmounted) stop()
    else unlisten = stop
  })
  onUnmounted(() => {
    unmounted = true
    unlisten?.()
  })
}

// The main window outlives its close button: a close request hides it, and
// the tray or a second launch brings it back.
export function useHideOnClose(): void {
  onCloseRequestWhileMounted(async (event) => {
    event.preventDefault()
    try {
      await getCurrentWindow().hide()
    } catch (error) {
      console.error('Failed to hide the main window:', error)
      return
    }
    await setDockVisible(false)
  })
}

// The window manager's close (the title bar's button, its shortcut) is
// refused while `allow()` is false, as the page's own ways to close are.
export function useGuardedClose(allow: () => boolean): void {
  onCloseRequestWhileMounted((event) => {
    if (!allow()) event.preventDefault()
  })
}
