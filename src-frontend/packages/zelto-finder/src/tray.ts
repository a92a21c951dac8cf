import {
  MenuItem,
  Menu,
  TrayIcon,
  defaultWindowIcon,
  type TrayIconEvent,
} from '@zelto-finder/shell'
import { translate } from './i18n/global'
import { PRODUCT_NAME } from './constants'
import { isLinux, isMac, showMainWindow } from './windows'

export { setupAppMenu } from './appMenu'

export const TRAY_ID = 'main'

// Only a released left button over the icon brings the window back.
export function handleTrayEvent(event: TrayIconEvent): void {
  if (event.type === 'Click' && event.button === 'Left' && event.buttonState === 'Up') {
    void showMainWindow()
  }
}

async function buildTrayMenu(): Promise<Menu> {
  const items: MenuItem[] = []
  if (isLinux()) {
    items.push(
      await MenuItem.new({
        id: 'show',
        text: translate('show'),
        action: () => void showMainWindow(),
      }),
    )
  }
  // The native menu hook ends the program on "quit".
  items.push(
    await MenuItem.new({
      id: 'quit',
      text: translate('_scan.quit'),
      ...(isMac() ? { accelerator: 'Cmd+Q' } : {}),
    }),
  )
  return Menu.new({ items })
}

// The first window to start builds the one tray icon; later ones find it.
export async function setupTray(): Promise<void> {
  if (await TrayIcon.getById(TRAY_ID)) return
  const menu = await buildTrayMenu()
  const icon = await defaultWindowIcon()
  await TrayIcon.new({
    id: TRAY_ID,
    icon,
    tooltip: PRODUCT_NAME,
    menu,
    showMenuOnLeftClick: false,
    action: handleTrayEvent,
  })
}
