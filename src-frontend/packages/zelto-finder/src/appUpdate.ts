import { checkUpdate } from '@zelto-finder/shell'
import { openUpdateWindow } from './windows'

// The update window shows the offer, that the program is up to date, or that
// the check failed; an open one is navigated to the new result.
export async function checkForAppUpdate(): Promise<void> {
  let update
  try {
    update = await checkUpdate()
  } catch (error) {
    console.error('Failed to check for updates:', error)
    await openUpdateWindow({ checkFailed: true })
    return
  }
  await openUpdateWindow(update ? { version: update.version, note: update.body } : {})
}
