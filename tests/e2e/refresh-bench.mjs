// How much main-thread time one list refresh costs with 1,000 avatars and 100 plugins, in
// Chromium against the mock server. The baseline is the same page where every refresh brings
// changed records (--churn), so every card renders again; the ratio shows what reusing
// unchanged records saves. A third run whose refreshes never answer gives the page's idle cost
// over the same window (the running badges' pulse, the timer), which the others include.
// Prints figures; asserts nothing.
//   node tests/e2e/refresh-bench.mjs [cycles]
import { launchBrowser, startServer } from "./lib.mjs";

const cycles = Number(process.argv[2] ?? 8);
const mock = new URL("./mock-server.mjs", import.meta.url).pathname;

async function measure(extra) {
  const server = await startServer(process.execPath, [mock, "--avatars", "1000", "--plugins", "100", ...extra]);
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1080, height: 720 } });
    const page = await context.newPage();
    const t0 = Date.now();
    await page.goto(server.url);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="avatar-card"]').length === 1000, null, {
      timeout: 60000,
    });
    const firstDraw = Date.now() - t0;
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const metrics = async () =>
      Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    // Count the refreshes that actually answered in the window.
    let answers = 0;
    page.on("response", (r) => {
      if (r.url().endsWith("/call/ListAvatars")) answers++;
    });
    await page.waitForTimeout(3500);
    answers = 0;
    const before = await metrics();
    await page.waitForTimeout(cycles * 3000);
    const after = await metrics();
    const windows = answers || cycles;
    const per = (key) => ((after[key] - before[key]) * 1000) / windows;
    return { firstDraw, answers, task: per("TaskDuration"), script: per("ScriptDuration"), layout: per("LayoutDuration") + per("RecalcStyleDuration") };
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
console.log(`refresh cost above idle: unchanged ${net(same).toFixed(1)} ms, baseline ${net(churn).toFixed(1)} ms, ratio ${(net(same) / net(churn)).toFixed(2)}`);
