/// <reference types="vite/client" />

declare module 'virtual:build-settings' {
  const settings: import('./src/buildSettings').BuildSettings
  export default settings
}
