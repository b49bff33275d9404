// Shared pieces of the browser tests: the server under test, Debian's Chromium, screenshots.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const here = fileURLToPath(new URL(".", import.meta.url));
export const repoRoot = join(here, "..", "..");
const require = createRequire(join(repoRoot, "frontend", "package.json"));
const { chromium } = require("playwright-core");

export const screenshotDir = join(repoRoot, "tests", "out", "screenshots");

/**
 * Starts a server (pluvara-serve or the mock) with a fresh APPDATA and waits for the
 * first stdout line, its URL with the token.
 */
export async function startServer(command, args = [], extraEnv = {}) {
  const appdata = mkdtempSync(join(tmpdir(), "pluvara-e2e-"));
  const child = spawn(command, args, {
    env: { ...process.env, APPDATA: appdata, ...extraEnv },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} printed no URL`)), 20000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once("exit", (code) => reject(new Error(`${command} exited with ${code}`)));
  });
  lines.on("line", () => {});
  const parsed = new URL(url);
  const token = parsed.searchParams.get("token");
  return {
    url,
    origin: parsed.origin,
    token,
    appdata,
    async queueDialog(...answers) {
      const res = await fetch(`${parsed.origin}/test/dialog`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Pluvara-Token": token },
        body: JSON.stringify({ answers }),
      });
      if (!res.ok) throw new Error(`dialog queue answered ${res.status}`);
    },
    async call(op, ...callArgs) {
      const res = await fetch(`${parsed.origin}/call/${op}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Pluvara-Token": token },
        body: JSON.stringify(callArgs),
      });
      const body = await res.json();
      if ("error" in body) throw new Error(body.error);
      return body.ok;
    },
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
        if (child.exitCode === null) child.kill("SIGKILL");
      }
      rmSync(appdata, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.PLUVARA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
}

export async function newPage(browser, url, size = { width: 1080, height: 720 }) {
  const context = await browser.newContext({ viewport: size, locale: "zh-CN" });
  const page = await context.newPage();
  await page.goto(url);
  return page;
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

/** A solid-colour PNG of the given size, built by hand so the fixtures need no image tool. */
export function solidPng(size, [r, g, b]) {
  const { deflateSync, crc32 } = require("node:zlib");
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, "ascii"), data])) >>> 0, 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
  const pixels = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** Writes an unpacked extension into dir and zips it with the zip tool; returns the zip path. */
export function makeExtensionZip(dir, fileName, manifest, iconColour) {
  const { execFileSync } = require("node:child_process");
  const { writeFileSync } = require("node:fs");
  const src = mkdtempSync(join(dir, "ext-"));
  writeFileSync(join(src, "manifest.json"), JSON.stringify(manifest));
  if (iconColour) {
    mkdirSync(join(src, "icons"));
    writeFileSync(join(src, "icons", "128.png"), solidPng(16, iconColour));
  }
  const zip = join(dir, fileName);
  execFileSync("zip", ["-q", "-r", zip, "."], { cwd: src });
  return zip;
}
