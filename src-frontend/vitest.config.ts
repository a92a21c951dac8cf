import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'
import { buildSettings } from './packages/zelto-finder/buildSettings.plugin'

export default defineConfig({
  // Tests see made-up release servers and legal pages, never a build's own.
  plugins: [
    vue(),
    buildSettings(
      fileURLToPath(
        new URL('./packages/zelto-finder/tests/fixtures/build_settings.json', import.meta.url),
      ),
    ),
  ],
  test: {
    environment: 'happy-dom',
    // The simulated page must never reach a network: no navigation, no file
    // loading, and every request refused in the setup file.
    environmentOptions: {
      happyDOM: {
        url: 'zelto://localhost/index.html',
        settings: {
          disableJavaScriptFileLoading: true,
          disableCSSFileLoading: true,
          disableIframePageLoading: true,
          handleDisabledFileLoadingAsSuccess: true,
          navigation: {
            disableMainFrameNavigation: true,
            disableChildFrameNavigation: true,
            disableChildPageNavigation: true,
            disableFallbackToSetURL: true,
          },
        },
      },
    },
    setupFiles: ['./vitest.setup.ts'],
    include: ['packages/*/tests/**/*.test.ts'],
    restoreMocks: true,
    // A busy machine (a build beside the run, two cores) stretches a mount
    // past the default 5 s; a test waits for behaviour, not for speed.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
})
