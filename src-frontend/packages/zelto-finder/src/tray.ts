// The tray icon and the macOS application menu are built by their own
// module; until then every window's start-up finds nothing to set up.
export async function setupTray(): Promise<void> {}

export async function setupAppMenu(): Promise<void> {}
