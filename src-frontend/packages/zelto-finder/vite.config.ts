import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { buildSettings } from './buildSettings.plugin'
import { themeCss } from './themeCss.plugin'

// The output is embedded into the program: plain files under /assets/, no
// inline scripts (the page's CSP allows only hashed scripts) and no eval.
export default defineConfig({
  plugins: [vue(), tailwindcss(), buildSettings(), themeCss()],
  base: '/',
  define: {
    __VUE_OPTIONS_API__: 'true',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __VUE_I18N_FULL_INSTALL__: 'true',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
    __INTLIFY_JIT_COMPILATION__: 'true',
    __INTLIFY_DROP_MESSAGE_COMPILER__: 'false',
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: process.env.ZF_FRONTEND_DIST || 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'safari16',
    modulePreload: { polyfill: false },
    sourcemap: false,
    assetsInlineLimit: 0,
  },
})
