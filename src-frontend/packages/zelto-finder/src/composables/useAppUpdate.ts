import { computed, ref } from 'vue'
import { checkUpdate, relaunch } from '@zelto-finder/shell'

// Update Now: a fresh check, then download and install in one step, then a
// restart into the new version. A failure only re-enables the buttons.
export function useAppUpdate() {
  const checking = ref(false)
  const updating = ref(false)
  const busy = computed(() => checking.value || updating.value)

  async function updateNow(): Promise<void> {
    if (busy.value) return
    try {
      checking.value = true
      const update = await checkUpdate()
      checking.value = false
      if (!update) return
      updating.value = true
      await update.downloadAndInstall()
      updating.value = false
      await relaunch()
    } catch (error) {
      console.error('Update failed:', error)
    } finally {
      checking.value = false
      updating.value = false
    }
  }

  return { checking, updating, busy, updateNow }
}
