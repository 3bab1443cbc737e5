import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { dockviewThemeFilter } from "./scripts/dockviewThemeFilter.ts";

// The page is served from the program itself: one module script and one style sheet under
// /assets/ named index-<hash>, plus /index.html and /favicon.svg. OSTREL_UI_OUT moves the output
// (the C++ build writes it into its build tree); `scripts/pack.mjs` then compresses it.
export default defineConfig({
  plugins: [react()],
  base: "/",
  css: { postcss: { plugins: [dockviewThemeFilter()] } },
  build: {
    outDir: process.env.OSTREL_UI_OUT || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    globals: true,
    // The suite runs beside the C++ tests and the windows of the end-to-end tests; on a busy
    // two-core machine a jsdom test that takes one second alone can take several.
    testTimeout: 20000,
  },
});
