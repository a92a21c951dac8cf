// Node's figures: prepare_rows.ts under Vitest (the search module expects a
// page). Run by src-frontend's vitest:
//   ZF_BUILD_SETTINGS=JSON npx vitest run --config ../bench/frontend/vitest.config.mjs
import vue from "../../src-frontend/node_modules/@vitejs/plugin-vue/dist/index.mjs";
import { buildSettings } from "../../src-frontend/packages/zelto-finder/buildSettings.plugin.ts";

export default {
  root: new URL(".", import.meta.url).pathname,
  plugins: [vue(), buildSettings()],
  test: {
    environment: "happy-dom",
    globals: true,
    include: ["node_figures.bench-run.ts"],
    testTimeout: 120_000,
  },
};
