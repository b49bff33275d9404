// The page at 1,000 avatars in headless Chromium, with the real page against the real
// pluvara-serve (100 imported extensions, as refresh-bench.mjs fills it):
//  - main-thread time per 3 s refresh tick with unchanged data, beside the same page whose core
//    answers no revision (every tick lists and reconciles everything, as before the revision);
//  - frame intervals and main-thread time per frame while a script scrolls the grid;
//  - per keystroke of a search, filtering plus drawing the grid (fed through bench/grid.html,
//    the real grid and styles) beside the same grid drawing every card; then the same keys
//    typed into the real page's search field.
// Prints "figure ours baseline ratio target" lines; asserts nothing.
//   PLUVARA_SERVE=<build>/serve/pluvara-serve node tests/e2e/page-bench.mjs [ticks]
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fillRealServe } from "./bench-fill.mjs";
import { launchBrowser, repoRoot, startServer } from "./lib.mjs";

const ticks = Number(process.argv[2] ?? 6);
const serve = process.env.PLUVARA_SERVE;
if (!serve) {
  console.error("page-bench: set PLUVARA_SERVE to a pluvara-serve program");
  process.exit(2);
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const pct = (v, p) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * p))];
const max = (v) => Math.max(...v);
const row = (figure, ours, base, target, note = "") => {
  const ratio = base ? (ours / base).toFixed(2) : "-";
  const b = base === null ? "-" : base.toFixed(1);
  console.log(`${figure.padEnd(40)} ${ours.toFixed(1).padStart(10)} ${b.padStart(10)} ${ratio.padStart(7)} ${target.padStart(7)}   ${note}`);
};

async function metricsOf(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  return async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
}

// Main-thread time per tick over `ticks` ticks once the page settled, and the list calls made.
async function idleTicks(context, page) {
  const metrics = await metricsOf(context, page);
  let lists = 0;
  page.on("request", (r) => {
    if (r.url().endsWith("/call/ListAvatars")) lists++;
  });
  await page.waitForTimeout(3500);
  lists = 0;
  const before = await metrics();
  await page.waitForTimeout(ticks * 3000);
  const after = await metrics();
  return { ms: ((after.TaskDuration - before.TaskDuration) * 1000) / ticks, lists };
}

const progress = (what) => console.error(`page-bench: ${what}`);

// Scrolls the grid's scrolling area by 120 px a frame, down and back up (at most 150 frames
// each way).
async function scroll(context, page) {
  const metrics = await metricsOf(context, page);
  const before = await metrics();
  const frames = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const main = document.querySelector("main");
        const times = [];
        let last = 0;
        let down = true;
        const step = (t) => {
          if (last) times.push(t - last);
          last = t;
          if (down && (main.scrollTop + main.clientHeight >= main.scrollHeight - 1 || times.length >= 150)) down = false;
          if (!down && main.scrollTop === 0) return resolve(times);
          main.scrollTop += down ? 120 : -120;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  const after = await metrics();
  return { frames, perFrame: ((after.TaskDuration - before.TaskDuration) * 1000) / frames.length };
}

async function realPage(browser, url, route) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (route) await page.route("**/call/GetRevision", route);
  const t0 = Date.now();
  await page.goto(url);
  await page.getByRole("tab", { name: "镜户（1000）" }).waitFor({ timeout: 60000 });
  await page.getByTestId("avatar-card").first().waitFor();
  return { context, page, firstList: Date.now() - t0 };
}

// bench/grid.html built into a temporary folder and served from there.
async function buildHarness() {
  const out = mkdtempSync(join(tmpdir(), "pluvara-grid-bench-"));
  const frontend = join(repoRoot, "frontend");
  const require = createRequire(join(frontend, "package.json"));
  const { build } = await import(require.resolve("vite"));
  await build({
    root: frontend,
    configFile: join(frontend, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir: out, emptyOutDir: true, rolldownOptions: { input: join(frontend, "bench", "grid.html") } },
  });
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
  const http = createServer((req, res) => {
    const file = normalize(new URL(req.url, "http://x").pathname).replace(/^\/+/, "");
    let data;
    try {
      data = readFileSync(join(out, file));
    } catch {
      return res.writeHead(404).end();
    }
    res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" }).end(data);
  });
  await new Promise((r) => http.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${http.address().port}/bench/grid.html`,
    close: () => {
      http.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}

// A search typed and erased again, then one that matches nothing and its erasure (every card
// back at once): each keystroke's filtering, rendering, style and layout.
const keys = ["店", "店铺", "店铺 ", "店铺 1", "店铺 12", "店铺 1", "店铺 ", "店铺", "店", "", "7", "77", "7", "", "无", ""];
// Each key goes through `typeKey`, run in the page, which gives its time; `afterRound` may check
// the page once a round is typed.
async function typing(browser, url, typeKey, afterRound = async () => {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.getByTestId("avatar-card").first().waitFor();
  const times = [];
  for (let round = 0; round < 3; round++) {
    for (const q of keys) {
      times.push(await page.evaluate(typeKey, q));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
    }
    await afterRound(page);
  }
  await context.close();
  return times;
}

const throughHarness = (query) => window.benchType(query);

// Into the real page's search field: its whole render (toolbar, count, grid) and the input
// event's own handling, through to style and layout.
async function intoSearchField(query) {
  const input = document.querySelector('input[placeholder^="搜索"]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const start = performance.now();
  setValue.call(input, query);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  // React renders a typed character's update at the end of the event's microtasks.
  await Promise.resolve();
  await Promise.resolve();
  void document.body.getBoundingClientRect().height;
  return performance.now() - start;
}

async function everyAvatarBack(page) {
  const count = await page.getByText(/显示 \d+ \/ 共 1000/).textContent();
  if (!count.startsWith("显示 1000 ")) throw new Error(`the search did not come back to every avatar: ${count}`);
}

const server = await startServer(serve);
const browser = await launchBrowser();
try {
  progress("filling pluvara-serve");
  await fillRealServe(server);
  progress("refresh ticks");
  console.log(`# page at 1000 avatars + 100 extensions, Chromium headless, ${ticks} ticks of 3 s`);
  console.log(`${"figure".padEnd(40)} ${"ours".padStart(10)} ${"baseline".padStart(10)} ${"ratio".padStart(7)} ${"target".padStart(7)}`);

  const quiet = await realPage(browser, server.url);
  const idle = await idleTicks(quiet.context, quiet.page);
  progress("scrolling");
  const sc = await scroll(quiet.context, quiet.page);
  progress("ticks without a revision");
  await quiet.context.close();
  const listing = await realPage(browser, server.url, (r) => r.fulfill({ contentType: "application/json", body: '{"error":"未知操作: GetRevision"}' }));
  const busy = await idleTicks(listing.context, listing.page);
  await listing.context.close();
  row("refresh tick, unchanged data ms", idle.ms, busy.ms, "<=10ms", `(lists per tick ${(idle.lists / ticks).toFixed(1)} vs ${(busy.lists / ticks).toFixed(1)}; baseline lists every tick)`);
  row("first list shown ms", quiet.firstList, null, "-", "(page load to the first card, 1000 avatars)");
  row("scroll frame interval median ms", median(sc.frames), 1000 / 60, "-", `(${sc.frames.length} frames, baseline 60 Hz)`);
  row("scroll frame interval p95 ms", pct(sc.frames, 0.95), 1000 / 60, "-", `(max ${max(sc.frames).toFixed(1)} ms, ${sc.frames.filter((f) => f > 25).length} frames over 25 ms)`);
  row("scroll main thread per frame ms", sc.perFrame, null, "<=16ms", "");

  progress("typing");
  const harness = await buildHarness();
  try {
    const windowed = await typing(browser, harness.url, throughHarness);
    const drawAll = await typing(browser, harness.url + "?grid=all", throughHarness);
    row("search keystroke median ms", median(windowed), median(drawAll), "<=16ms", "(filter + render + style + layout; baseline draws every card)");
    row("search keystroke max ms", max(windowed), max(drawAll), "<=16ms", `(${windowed.length} keystrokes)`);
    progress("typing into the real page");
    const real = await typing(browser, server.url, intoSearchField, everyAvatarBack);
    row("real page keystroke median ms", median(real), null, "<=16ms", "(the same keys typed into the page's search field)");
    row("real page keystroke max ms", max(real), null, "<=16ms", `(${real.length} keystrokes)`);
  } finally {
    harness.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
