// Bundles prepare_rows.ts into one script that sets globalThis.zfBench, for
// Node and for the web view alike. Run by src-frontend's vite:
//   ZF_BUILD_SETTINGS=JSON npx vite build --config ../bench/frontend/vite.config.mjs --outDir OUT
// Packages by relative path: this folder has no node_modules of its own.
import vue from "../../src-frontend/node_modules/@vitejs/plugin-vue/dist/index.mjs";
import { buildSettings } from "../../src-frontend/packages/zelto-finder/buildSettings.plugin.ts";

export default {
  logLevel: "warn",
  plugins: [vue(), buildSettings()],
  // A library build leaves these to its user; the page's own build sets them.
  define: {
    "process.env.NODE_ENV": '"production"',
    __VUE_OPTIONS_API__: "true",
    __VUE_PROD_DEVTOOLS__: "false",
  },
  build: {
    lib: {
      entry: new URL("./prepare_rows.ts", import.meta.url).pathname,
      name: "zfBench",
      formats: ["iife"],
      fileName: () => "bench.js",
    },
    emptyOutDir: true,
    minify: true,
    target: "safari16",
  },
};
