/// <reference types="vite/client" />

declare module 'virtual:build-settings' {
  const settings: import('./src/buildSettings').BuildSettings
  export default settings
}

// The theme made at build time (themeCss.plugin.ts).
declare module 'virtual:theme-preset' {
  const preset: Record<string, unknown>
  export default preset
}
declare module 'virtual:theme-variables.css'
