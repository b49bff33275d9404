// The program's version, set once in the top CMakeLists.txt and handed to the page when it is
// built (see vite.config.ts).
declare const __PLUVARA_VERSION__: string;

export const appVersion: string = __PLUVARA_VERSION__;

// "0.2.0" -> "0.2": the status bar names the release line, not the patch.
export function releaseLine(version: string): string {
  return version.split(".").slice(0, 2).join(".");
}
