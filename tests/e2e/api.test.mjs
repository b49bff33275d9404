// The automation API against the real core (pluvara-serve, which serves it like the window) and
// Debian's Chromium: the README's own examples start an avatar, drive its browser over DevTools
// and stop it.
//   PLUVARA_SERVE=<build>/serve/pluvara-serve node --test tests/e2e/api.test.mjs
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { repoRoot, startServer } from "./lib.mjs";

const servePath = process.env.PLUVARA_SERVE;
const chromium = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"].find((p) => existsSync(p));
const frontend = join(repoRoot, "frontend");

/** The code block that follows `<!-- example: name -->` in the README. */
function readmeExample(name) {
  const text = readFileSync(join(repoRoot, "README.md"), "utf8");
  const at = text.indexOf(`<!-- example: ${name} -->`);
  assert.notEqual(at, -1, `README has no ${name} example`);
  const open = text.indexOf("```", at);
  const start = text.indexOf("\n", open) + 1;
  return text.slice(start, text.indexOf("\n```", start));
}

/** The pid of the browser process (not a helper) running on a profile directory, or 0. */
function browserPid(profile) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let cmdline;
    try {
      // Chromium rewrites its command line as one text with spaces.
      cmdline = readFileSync(`/proc/${name}/cmdline`, "utf8").replaceAll("\0", " ");
    } catch {
      continue;
    }
    if (cmdline.includes(`--user-data-dir=${profile} `) && !cmdline.includes("--type=")) {
      return Number(name);
    }
  }
  return 0;
}

async function freePort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// Where the Node examples run: the page's folder, whose node_modules has playwright-core and
// puppeteer-core; or, for puppeteer-core, PLUVARA_PUPPETEER_DIR (a folder with it installed) where
// the page's packages predate it.
function exampleDir(pkg) {
  for (const dir of [frontend, process.env.PLUVARA_PUPPETEER_DIR].filter(Boolean)) {
    try {
      createRequire(join(dir, "package.json")).resolve(pkg);
      return dir;
    } catch {
      // not there
    }
  }
  return null;
}

describe("automation API with Debian's Chromium", { skip: (!servePath && "PLUVARA_SERVE is not set") || (!chromium && "Chromium is not installed") }, () => {
  let server;
  let dir;
  let site;
  let targetUrl;
  let api;
  let key;
  const ua = "PluvaraApiTest/1.0 (loopback; avatar UA)";

  const request = async (method, path, body) => {
    const res = await fetch(`${api}/api/v1${path}`, {
      method,
      headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json() };
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "pluvara-api-e2e-"));
    // Root in a container: the sandbox and a display are what the wrapper adds; the product never does.
    const wrapper = join(dir, "chromium-wrapper");
    writeFileSync(
      wrapper,
      `#!/bin/sh\nexec ${chromium} --no-sandbox --headless=new --disable-gpu --disable-dev-shm-usage ` +
        `--disable-background-networking --disable-component-update --disable-sync --disable-quic "$@"\n`,
    );
    chmodSync(wrapper, 0o755);
    site = createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>环回页面 API</title><p>hello</p>");
    });
    await new Promise((r) => site.listen(0, "127.0.0.1", r));
    targetUrl = `http://127.0.0.1:${site.address().port}/page`;

    server = await startServer(servePath, [], { XDG_CONFIG_HOME: join(dir, "config"), DBUS_SESSION_BUS_ADDRESS: "" });
    await server.call("SetBrowserPath", wrapper);
    // The page's settings operations switch the API on, on a port free now.
    const port = await freePort();
    const moved = await server.call("SetApiPort", port);
    assert.equal(moved.enabled, false);
    const on = await server.call("SetApiEnabled", true);
    assert.equal(on.enabled, true);
    assert.equal(on.error, "");
    assert.equal(on.address, `http://127.0.0.1:${port}`);
    assert.match(on.key, /^[0-9a-f]{64}$/);
    api = on.address;
    key = on.key;
  });

  after(async () => {
    await server?.stop();
    site?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("answers health without the key and nothing else", async () => {
    const health = await fetch(`${api}/api/v1/health`);
    assert.equal(health.status, 200);
    assert.match((await health.json()).version, /^\d+\.\d+\.\d+/);
    const list = await fetch(`${api}/api/v1/avatars`);
    assert.equal(list.status, 401);
    assert.equal((await list.json()).error, "缺少接口密钥或密钥错误");
  });

  async function runExample(name, command, args, cwd = frontend) {
    const created = await request("POST", "/avatars", { name: `API ${name}`, ua, resolution: "1280x800" });
    assert.equal(created.status, 201, JSON.stringify(created.body));
    const id = created.body.id;
    // Run without blocking this process, which serves the page the example opens.
    const run = await new Promise((resolve) => {
      const child = spawn(command, args, {
        cwd,
        env: { ...process.env, PLUVARA_API: api, PLUVARA_API_KEY: key, AVATAR_ID: id, TARGET_URL: targetUrl },
        timeout: 90000,
      });
      let stdout = "";
      let stderr = "";
      child.stdout.on("data", (d) => (stdout += d));
      child.stderr.on("data", (d) => (stderr += d));
      child.on("close", (status) => resolve({ status, stdout, stderr }));
    });
    assert.equal(run.status, 0, `${name} example failed:\n${run.stdout}\n${run.stderr}`);
    const seen = JSON.parse(run.stdout.trim().split("\n").at(-1));
    assert.equal(seen.title, "环回页面 API");
    assert.equal(seen.userAgent, ua);
    // Stopped through the API: the record says so and the browser process is gone.
    const status = await request("GET", `/avatars/${id}/status`);
    assert.equal(status.body.status, "stopped");
    assert.equal(status.body.debugPort, 0);
    assert.equal(browserPid(created.body.userDataDir), 0);
    // The window's list sees the same core.
    const listed = (await server.call("ListAvatars")).find((a) => a.id === id);
    assert.equal(listed.status, "stopped");
  }

  it("runs the README's Playwright example: connectOverCDP reads the page and the avatar's UA", async () => {
    await runExample("playwright", process.execPath, ["--input-type=module", "-e", readmeExample("playwright")]);
  });

  it("a start through the API shows as running in the window's list, and stops from there", async () => {
    const created = await request("POST", "/avatars", { name: "API 与窗口", ua });
    const id = created.body.id;
    const started = await request("POST", `/avatars/${id}/start`);
    assert.equal(started.status, 200, JSON.stringify(started.body));
    assert.ok(browserPid(created.body.userDataDir) > 0);
    const listed = (await server.call("ListAvatars")).find((a) => a.id === id);
    assert.equal(listed.status, "running");
    assert.equal(listed.debugPort, started.body.debugPort);
    await server.call("StopAvatar", id);
    assert.equal((await request("POST", `/avatars/${id}/stop`)).status, 409);
    assert.equal(browserPid(created.body.userDataDir), 0);
  });

  const puppeteerDir = exampleDir("puppeteer-core");
  it("runs the README's Puppeteer example", { skip: !puppeteerDir && "puppeteer-core is not installed" }, async () => {
    await runExample("puppeteer", process.execPath, ["--input-type=module", "-e", readmeExample("puppeteer")], puppeteerDir);
  });

  // Debian's Python, where python3-selenium lives, whatever python3 comes first on PATH.
  const python = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const selenium =
    existsSync("/usr/bin/chromedriver") && spawnSync(python, ["-c", "import selenium"]).status === 0;
  it("runs the README's Selenium example", { skip: !selenium && "chromedriver or python3-selenium is not installed" }, async () => {
    await runExample("selenium", python, ["-c", readmeExample("selenium")]);
  });
});
