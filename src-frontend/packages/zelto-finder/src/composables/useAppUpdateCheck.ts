import { onMounted, ref } from 'vue'
import { checkUpdate, invoke } from '@zelto-finder/shell'
import { openUpdateWindow } from '../windows'

// The device list page's last start step: the update channel the footer can
// show, then one question to the self-updater per load of the main window.
export function useAppUpdateCheck() {
  const updateChannel = ref('')

  onMounted(async () => {
    try {
      updateChannel.value = await invoke<string>('get_update_channel')
    } catch {
      updateChannel.value = ''
    }
    try {
      const update = await checkUpdate()
      if (update) await openUpdateWindow({ version: update.version, note: update.body })
    } catch (error) {
      console.error('Failed to check for updates:', error)
    }
  })

  return { updateChannel }
}
