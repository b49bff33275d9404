import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The desktop shell embeds dist/ and serves it from a custom URI scheme, and
// pluvara-serve serves it from an HTTP root: relative asset paths work for both,
// and fixed file names keep the embedded file table stable between builds.
// Same-origin assets need no CORS mode; dropping the attribute spares the custom
// scheme a CORS check it has no reason to pass.
const sameOriginAssets = {
  name: "pluvara-same-origin-assets",
  transformIndexHtml: { order: "post" as const, handler: (html: string) => html.replace(/ crossorigin/g, "") },
};

export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss(), sameOriginAssets],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    modulePreload: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index.js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // The machine is small and shared; generous limits keep a slow run from failing.
    pool: "threads",
    testTimeout: 30000,
  },
});
