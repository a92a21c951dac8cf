import { installLinkOpener } from './opener'

export { invoke, Channel, Resource, type InvokeArgs } from './core'
export { listen, emit, emitTo, type ShellEvent, type EventCallback, type UnlistenFn } from './event'
export { PhysicalPosition, PhysicalSize, LogicalPosition, LogicalSize } from './dpi'
export { Window, getCurrentWindow, type CloseRequestedEvent } from './window'
export { WebviewWindow, getCurrentWebviewWindow, type WebviewWindowOptions } from './webviewWindow'
export { Image } from './image'
export { Menu, Submenu, MenuItem, PredefinedMenuItem, type MenuItemOptions } from './menu'
export { TrayIcon, type TrayIconEvent, type TrayIconOptions, type MouseButton } from './tray'
export { getVersion, defaultWindowIcon } from './app'
export { Store } from './store'
export { fetch, type ShellFetchInit } from './http'
export { openUrl, installLinkOpener } from './opener'
export { platform, type Platform } from './os'
export { relaunch } from './process'
export { check as checkUpdate, Update, type DownloadEvent } from './updater'

// Every page of the program gets the link hand-over to the default browser.
installLinkOpener()
