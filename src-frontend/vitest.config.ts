import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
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
  },
})
