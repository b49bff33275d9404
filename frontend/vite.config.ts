import { loadEnv } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
// @ts-ignore: the page is typed without Node's modules (whether a dependency brings their types
// along varies); this file alone runs under Node.
import { readFileSync } from "node:fs";

// The version is set once, in the top CMakeLists.txt. CMake hands it over when it builds the
// page; a build or test run started by hand reads it from the same line.
function programVersion(): string {
  const given = loadEnv("production", ".", "PLUVARA_").PLUVARA_VERSION;
  if (given) return given;
  const cmake: string = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const found = /project\(pluvara VERSION ([0-9.]+)/.exec(cmake);
  if (!found) throw new Error("no project(pluvara VERSION ...) in ../CMakeLists.txt");
  return found[1];
}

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
  define: { __PLUVARA_VERSION__: JSON.stringify(programVersion()) },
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
