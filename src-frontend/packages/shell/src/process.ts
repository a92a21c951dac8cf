import { invoke } from './core'

// The shell restarts the process; the call never answers.
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart')
}
