import { Menu, MenuItem, Submenu, getCurrentWindow, listen } from '@zelto-finder/shell'
import { checkForAppUpdate } from './appUpdate'
import { translate } from './i18n/global'
import { MAIN_WINDOW_LABEL, PRODUCT_NAME } from './constants'
import { isMac, openAboutWindow, openScanWindow } from './windows'

export const MENU_ITEM_CLICK = 'menu-item-click'

const menuActions: Record<string, () => Promise<void>> = {
  about: openAboutWindow,
  'check-for-update': checkForAppUpdate,
  scan: openScanWindow,
}

// Clicks come back from the native menu hook as "menu-item-click" with the id.
export function handleMenuItemClick(id: unknown): void {
  const action = typeof id === 'string' && Object.hasOwn(menuActions, id) ? menuActions[id] : null
  void action?.()
}

// macOS only: the application's own submenu gets About, Check for update and
// Network Scanner in place of its first entry.
export async function setupAppMenu(): Promise<void> {
  if (!isMac() || getCurrentWindow().label !== MAIN_WINDOW_LABEL) return
  const menu = await Menu.default()
  const [appSubmenu] = await menu.items()
  if (!(appSubmenu instanceof Submenu))
    throw new Error('the default menu has no application submenu')
  const items = await Promise.all([
    MenuItem.new({ id: 'about', text: `${translate('_about.title')} ${PRODUCT_NAME}` }),
    MenuItem.new({ id: 'check-for-update', text: translate('_update.check') }),
    MenuItem.new({ id: 'scan', text: translate('_scan.title') }),
  ])
  await appSubmenu.removeAt(0)
  for (const [position, item] of items.entries()) await appSubmenu.insert(item, position)
  await menu.setAsAppMenu()
  await listen<string>(MENU_ITEM_CLICK, (event) => handleMenuItemClick(event.payload))
}
