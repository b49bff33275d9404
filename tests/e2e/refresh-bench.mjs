// How much main-thread time one list refresh costs with 1,000 avatars and 100 plugins, in
// Chromium against the mock server. The baseline is the same page where every refresh brings
// changed records (--churn), so every card renders again; the ratio shows what reusing
// unchanged records saves. A third run whose refreshes never answer gives the page's idle cost
// over the same window (the timer and whatever else the page draws), which the others include.
// No avatar runs, so no pulsing badge adds drawing work to any run.
// Prints figures; asserts nothing.
// With PLUVARA_SERVE set, a last run fills the real pluvara-serve with the same numbers (100
// imported zip archives with icons) and measures the page there, with the core's answer time.
//   [PLUVARA_SERVE=<build>/serve/pluvara-serve] node tests/e2e/refresh-bench.mjs [cycles]
import { fillRealServe } from "./bench-fill.mjs";
import { launchBrowser, startServer } from "./lib.mjs";

const cycles = Number(process.argv[2] ?? 8);
const mock = new URL("./mock-server.mjs", import.meta.url).pathname;

async function measure(extra, real = false) {
  const server = real
    ? await startServer(process.env.PLUVARA_SERVE)
    : await startServer(process.execPath, [mock, "--avatars", "1000", "--plugins", "100", "--all-stopped", ...extra]);
  if (real) await fillRealServe(server);
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1080, height: 720 } });
    const page = await context.newPage();
    const t0 = Date.now();
    await page.goto(server.url);
    // The grid draws only the cards near the viewport; the tab's count says all arrived.
    await page.getByRole("tab", { name: "镜户（1000）" }).waitFor({ timeout: 60000 });
    await page.getByTestId("avatar-card").first().waitFor();
    const firstDraw = Date.now() - t0;
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const metrics = async () =>
      Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    // Count the refreshes that actually answered in the window.
    let answers = 0;
    const answerTimes = [];
    page.on("requestfinished", (r) => {
      if (!/\/call\/List(Avatars|Plugins)$/.test(r.url())) return;
      if (r.url().endsWith("ListAvatars")) answers++;
      answerTimes.push(r.timing().responseEnd);
    });
    await page.waitForTimeout(3500);
    answers = 0;
    const before = await metrics();
    await page.waitForTimeout(cycles * 3000);
    const after = await metrics();
    const windows = answers || cycles;
    const per = (key) => ((after[key] - before[key]) * 1000) / windows;
    const answerMs = answerTimes.length ? answerTimes.reduce((a, b) => a + b, 0) / answerTimes.length : 0;
    return { firstDraw, answers, answerMs, task: per("TaskDuration"), script: per("ScriptDuration"), layout: per("LayoutDuration") + per("RecalcStyleDuration") };
  } finally {
    await browser.close();
    await server.stop();
  }
}

const same = await measure([]);
const churn = await measure(["--churn"]);
const idle = await measure(["--hold-after", "1"]);
const row = (label, m) =>
  `${label.padEnd(34)} ${m.task.toFixed(1).padStart(7)} ms  script ${m.script.toFixed(1).padStart(6)} ms  style+layout ${m.layout.toFixed(1).padStart(6)} ms  (${m.answers} refreshes, first draw ${m.firstDraw} ms)`;
console.log("main-thread time per refresh, 1000 avatars + 100 plugins, Chromium headless");
console.log(row("unchanged data (reused records)", same));
console.log(row("baseline: every record changed", churn));
console.log(row("idle: no refresh answers (per 3 s)", idle));
const net = (m) => m.task - idle.task;
if (process.env.PLUVARA_SERVE) {
  const real = await measure([], true);
  console.log(row("pluvara-serve, unchanged data", real));
  console.log(`pluvara-serve answer time per list call (request start to last byte): ${real.answerMs.toFixed(1)} ms`);
}
console.log(`refresh cost above idle: unchanged ${net(same).toFixed(1)} ms, baseline ${net(churn).toFixed(1)} ms, ratio ${(net(same) / net(churn)).toFixed(2)}`);
