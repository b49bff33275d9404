// The page in Debian's Chromium against pluvara-serve: real core, real store, real imports.
//   PLUVARA_SERVE=<build>/serve/pluvara-serve [PLUVARA_FAKE_BROWSER=<build>/tests/browser/fake_browser]
//   node --test tests/e2e/page.test.mjs
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, makeExtensionZip, newPage, screenshot, startServer } from "./lib.mjs";

// PLUVARA_E2E_MOCK=1 runs the same tests against mock-server.mjs, for page work without a core.
const mock = process.env.PLUVARA_E2E_MOCK === "1";
const servePath = mock ? process.execPath : process.env.PLUVARA_SERVE;
const serveArgs = mock ? [new URL("./mock-server.mjs", import.meta.url).pathname] : [];
const fakeBrowser = process.env.PLUVARA_FAKE_BROWSER;

async function waitForNotice(page, text) {
  await page.waitForFunction((t) => document.querySelector('[data-testid="notice"]')?.textContent === t, text, {
    timeout: 15000,
  });
  return page.getByTestId("notice").getAttribute("data-error");
}

function avatarRecord(fields) {
  return {
    id: "", name: "", emoji: "🦊", proxyType: "http", proxyHost: "", proxyPort: 0, proxyUser: "", proxyPass: "",
    ua: "", resolution: "1280x800", timezone: "Asia/Shanghai", language: "zh-CN", startupUrls: [], pluginIds: [],
    showTitle: false, userDataDir: "", debugPort: 0, status: "stopped", createdAt: 0, ...fields,
  };
}

const card = (page, name) => page.getByTestId("avatar-card").filter({ hasText: name });

describe("page against pluvara-serve", { skip: !servePath && "PLUVARA_SERVE is not set" }, () => {
  let server;
  let browser;
  let page;
  let files;
  let links;
  let linkBase;

  before(async () => {
    files = mkdtempSync(join(tmpdir(), "pluvara-e2e-files-"));
    const linked = makeExtensionZip(
      files,
      "linked.zip",
      { name: "链接导入扩展", version: "2.0.1", manifest_version: 3, description: "从回环链接下载" },
      [16, 185, 129],
    );
    // Serves the linked archive and answers 404 for everything else.
    links = createServer((req, res) => {
      if (req.url === "/linked.zip") res.writeHead(200, { "Content-Type": "application/zip" }).end(readFileSync(linked));
      else res.writeHead(404).end("missing");
    });
    await new Promise((r) => links.listen(0, "127.0.0.1", r));
    linkBase = `http://127.0.0.1:${links.address().port}`;

    server = await startServer(servePath, serveArgs, fakeBrowser ? { FAKE_BROWSER_RECORD: join(files, "fake.record") } : {});
    browser = await launchBrowser();
    page = await newPage(browser, server.url);
  });

  after(async () => {
    await browser?.close();
    if (server) {
      // Browsers that a failed test left running are stopped through the core.
      for (const a of (await server.call("ListAvatars").catch(() => [])) ?? []) {
        if (a.status === "running") await server.call("StopAvatar", a.id).catch(() => {});
      }
      await server.stop();
    }
    links?.close();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  it("shows the empty state with zero counts", async () => {
    await page.getByText("还没有镜户").waitFor();
    await page.getByRole("tab", { name: "镜户（0）" }).waitFor();
    await page.getByRole("tab", { name: "插件库（0）" }).waitFor();
    assert.equal(await page.title(), "Pluvara · 浏览器多开器");
    await screenshot(page, "empty-state");
  });

  it("imports an extension through the zip file dialog and lists it with its icon", async () => {
    const zip = makeExtensionZip(
      files,
      "picked.zip",
      { name: "对话框导入扩展", version: "1.2.3", manifest_version: 3, description: "" },
      [37, 99, 235],
    );
    await page.getByRole("tab", { name: /插件库/ }).click();
    await page.getByText("已导入（0）").waitFor();
    await server.queueDialog(zip);
    await page.getByRole("button", { name: "选择 zip 文件" }).click();
    assert.equal(await waitForNotice(page, "已导入插件「对话框导入扩展」"), "false");
    const row = page.getByTestId("plugin-row").filter({ hasText: "对话框导入扩展" });
    await row.waitFor();
    assert.match(await row.textContent(), /v1\.2\.3（无描述） · \d{4}-\d{2}-\d{2} 导入/);
    assert.match(await row.locator("img").getAttribute("src"), /^data:image\/png;base64,iVBOR/);
  });

  it("imports from a loopback link with Enter, and shows a failing import's text as an error", async () => {
    const field = page.getByRole("textbox", { name: "下载链接" });
    await field.fill(`  ${linkBase}/missing.zip `);
    await page.getByRole("button", { name: "下载导入" }).click();
    assert.equal(await waitForNotice(page, "下载失败: HTTP 404"), "true");
    assert.equal(await field.inputValue(), `  ${linkBase}/missing.zip `);

    await field.fill(` ${linkBase}/linked.zip `);
    await field.press("Enter");
    assert.equal(await waitForNotice(page, "已导入插件「链接导入扩展」"), "false");
    assert.equal(await field.inputValue(), "");
    const row = page.getByTestId("plugin-row").filter({ hasText: "链接导入扩展" });
    await row.waitFor();
    assert.match(await row.textContent(), /v2\.0\.1从回环链接下载 · /);
    await page.getByText("已导入（2）").waitFor();
    await page.getByRole("tab", { name: "插件库（2）" }).waitFor();
    await screenshot(page, "plugin-library");
  });

  it("at the 900x600 window minimum only the main area scrolls and the status bar stays in view", async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    try {
      const sizes = await page.evaluate(() => {
        const main = document.querySelector("main");
        const doc = document.scrollingElement;
        return {
          page: doc.scrollHeight - doc.clientHeight,
          main: main.scrollHeight - main.clientHeight,
          footer: document.querySelector("footer").getBoundingClientRect().bottom,
        };
      });
      assert.ok(sizes.main > 0, `the plugin tab should overflow at 900x600: ${JSON.stringify(sizes)}`);
      assert.equal(sizes.page, 0);
      assert.ok(sizes.footer <= 600, `status bar ends at ${sizes.footer}`);
      await page.locator("main").evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await page.getByRole("button", { name: "选择文件" }).waitFor();
      assert.ok((await page.locator("footer").boundingBox()).y + 10 < 600);
      await screenshot(page, "plugin-library-900x600");
    } finally {
      await page.setViewportSize({ width: 1080, height: 720 });
    }
  });

  it("creates an avatar through the editor, with ticked extensions in ticking order", async () => {
    await page.getByRole("tab", { name: /镜户/ }).click();
    await page.getByRole("button", { name: "创建第一个镜户" }).click();
    const panel = page.getByRole("dialog");
    await panel.getByRole("heading", { name: "新建镜户" }).waitFor();
    const name = panel.getByPlaceholder("如：店铺A主号");
    assert.equal(await name.evaluate((el) => el === document.activeElement), true);
    await name.fill("店铺A主号");
    await panel.getByRole("textbox", { name: /默认网址/ }).fill(" https://shop.example/ \n\nhttps://admin.shop.example/");
    await panel.getByText("链接导入扩展").click();
    await panel.getByText("对话框导入扩展").click();
    await panel.getByRole("button", { name: /高级设置/ }).click();
    await panel.getByPlaceholder("127.0.0.1").fill("127.0.0.1");
    await panel.getByPlaceholder("7890").fill("7890");
    await panel.getByText("窗口标题显示镜户名").click();
    await panel.getByRole("button", { name: /高级设置/ }).evaluate((el) => el.scrollIntoView({ block: "start" }));
    await screenshot(page, "editor-advanced");
    await panel.getByRole("button", { name: "保存" }).click();
    assert.equal(await waitForNotice(page, "镜户已创建"), "false");
    assert.equal(await page.getByRole("dialog").count(), 0);

    // No refresh after a save: the card arrives with the periodic one.
    const created = card(page, "店铺A主号");
    await created.waitFor({ timeout: 10000 });
    assert.match(await created.textContent(), /代理 127\.0\.0\.1:7890 · 2 插件/);
    assert.match(await created.textContent(), /休眠/);

    const plugins = await server.call("ListPlugins");
    const [stored] = await server.call("ListAvatars");
    assert.deepEqual(stored.startupUrls, ["https://shop.example/", "https://admin.shop.example/"]);
    assert.deepEqual(stored.pluginIds, [plugins[1].id, plugins[0].id]);
    assert.equal(stored.showTitle, true);
  });

  it("draws a grid of cards", async () => {
    for (const [name, emoji] of [["店铺B小号", "🐼"], ["直播间备用号 · 一个特别特别长的名字会被省略号截断", "🚀"], ["海外站", "🦉"], ["测试号", ""]]) {
      await server.call("CreateAvatar", avatarRecord({ name, emoji }));
    }
    await page.getByRole("tab", { name: "镜户（5）" }).waitFor({ timeout: 10000 });
    assert.equal(await page.getByTestId("avatar-card").count(), 5);
    // The long name stays on one line inside its card.
    const long = card(page, "直播间备用号").locator(".truncate").first();
    const box = await long.boundingBox();
    const cardBox = await card(page, "直播间备用号").boundingBox();
    assert.ok(box.height < 30 && box.x + box.width <= cardBox.x + cardBox.width);
    // The same year-month-day as the plugin list, not the locale's own form (2026/12/16, 12/16/2026).
    assert.match(await card(page, "海外站").textContent(), /创建于 \d{4}-\d{2}-\d{2}/);
    await screenshot(page, "card-grid");
  });

  it("draws every palette emoji in colour", async () => {
    await page.getByRole("button", { name: "+ 新建镜户" }).click();
    const panel = page.getByRole("dialog");
    await panel.getByRole("button", { name: "头像" }).click();
    const palette = page.getByTestId("emoji-palette");
    await palette.waitFor();
    // Each entry is drawn again in black on a canvas in the entry's own computed font. A text font
    // that comes first with an outline glyph (DejaVu Sans has some, e.g. for 😎, 🐱 and 🐮) gives
    // black only; the colour font paints its own colours.
    const grey = await palette.evaluate((box) =>
      [...box.querySelectorAll("button")]
        .filter((button) => {
          const style = getComputedStyle(button);
          const canvas = document.createElement("canvas");
          canvas.width = canvas.height = 48;
          const ctx = canvas.getContext("2d");
          ctx.font = `32px ${style.fontFamily}`;
          ctx.textBaseline = "top";
          ctx.fillStyle = "#000";
          ctx.fillText(button.textContent, 2, 4);
          const px = ctx.getImageData(0, 0, 48, 48).data;
          for (let i = 0; i < px.length; i += 4) {
            const [r, g, b, a] = [px[i], px[i + 1], px[i + 2], px[i + 3]];
            if (a > 128 && Math.max(r, g, b) > 60) return false;
          }
          return true;
        })
        .map((button) => button.textContent),
    );
    assert.deepEqual(grey, []);
    await screenshot(page, "emoji-palette");
    await page.keyboard.press("Escape");
    await panel.getByRole("button", { name: "取消" }).click();
    assert.equal(await page.getByRole("dialog").count(), 0);
  });

  it("changing the browser mode raises the notice and is stored", async () => {
    const select = page.getByRole("combobox", { name: "浏览器模式" });
    await select.selectOption("system");
    assert.equal(await waitForNotice(page, "切换内核后，已运行镜户的登录态可能受影响，建议固定使用同一内核"), "false");
    assert.equal(await server.call("GetBrowserMode"), "system");
    assert.equal(await page.getByRole("button", { name: "选择文件" }).count(), 0);
    await select.selectOption("auto");
    await page.getByRole("button", { name: "选择文件" }).waitFor();
    assert.equal(await server.call("GetBrowserMode"), "auto");
  });

  it("copies the effective browser path", async () => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    const copy = page.getByRole("button", { name: "复制浏览器路径" });
    const [path, hint] = (await copy.getAttribute("title")).split("\n");
    assert.equal(hint, "点击复制路径");
    assert.equal(path, await server.call("DetectBrowser"));
    await copy.click();
    assert.equal(await waitForNotice(page, "已复制浏览器路径"), "false");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), path);
  });

  it("starts and stops an avatar with the chosen browser", { skip: !(fakeBrowser && existsSync(fakeBrowser)) && "no fake browser" }, async () => {
    await server.queueDialog(fakeBrowser);
    await page.getByRole("button", { name: "选择文件" }).click();
    assert.equal(await waitForNotice(page, "已设置浏览器路径"), "false");
    await page.getByTestId("browser-status").getByText("手动指定").waitFor();

    const target = card(page, "店铺B小号");
    await target.getByRole("button", { name: "启动" }).click();
    await target.getByText("运行中").waitFor({ timeout: 30000 });
    await page.getByText("运行中 1/5").waitFor();
    await target.getByRole("button", { name: "停止" }).click();
    await target.getByText("休眠").waitFor({ timeout: 30000 });
    await page.getByText("运行中 0/5").waitFor();
  });

  it("deletes an avatar only after the confirmation", async () => {
    const target = card(page, "测试号");
    await target.getByRole("button", { name: "删除" }).click();
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("确定删除「测试号」？").waitFor();
    await screenshot(page, "confirmation");
    await dialog.getByRole("button", { name: "取消" }).click();
    assert.equal(await card(page, "测试号").count(), 1);

    await target.getByRole("button", { name: "删除" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "删除" }).click();
    assert.equal(await waitForNotice(page, "已删除"), "false");
    await page.getByRole("tab", { name: "镜户（4）" }).waitFor();
    assert.equal(await card(page, "测试号").count(), 0);
  });
});

describe("built-in browser download from a loopback mirror", { skip: (!servePath || mock) && "needs pluvara-serve" }, () => {
  let files;
  let mirror;
  let server;
  let browser;

  before(async () => {
    // A snapshot archive: the executable answers the version probe, and incompressible filler
    // makes the slow transfer last about three seconds.
    files = mkdtempSync(join(tmpdir(), "pluvara-e2e-mirror-"));
    const tree = join(files, "tree", "chrome-linux");
    mkdirSync(tree, { recursive: true });
    writeFileSync(join(tree, "chrome"), '#!/bin/sh\necho "Chromium 131.0.6778.85"\n');
    chmodSync(join(tree, "chrome"), 0o755);
    writeFileSync(join(tree, "resources.pak"), randomBytes(320 * 1024));
    execFileSync("zip", ["-q", "-r", join(files, "chrome-linux.zip"), "chrome-linux"], { cwd: join(files, "tree") });
    const archive = readFileSync(join(files, "chrome-linux.zip"));

    mirror = createServer(async (req, res) => {
      if (req.url !== "/snapshots/Linux_x64/1321438/chrome-linux.zip") return res.writeHead(404).end("missing");
      res.writeHead(200, { "Content-Type": "application/zip", "Content-Length": archive.length });
      const chunk = 8 * 1024;
      for (let at = 0; at < archive.length && !res.destroyed; at += chunk) {
        res.write(archive.subarray(at, at + chunk));
        await new Promise((r) => setTimeout(r, 75));
      }
      res.end();
    });
    await new Promise((r) => mirror.listen(0, "127.0.0.1", r));
    server = await startServer(servePath, serveArgs, {
      PLUVARA_SERVE_MIRRORS: `http://127.0.0.1:${mirror.address().port}/snapshots`,
    });
    await server.call("SetBrowserMode", "bundled");
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    mirror?.close();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  it("shows the progress while downloading, then the built-in browser", async () => {
    const page = await newPage(browser, server.url);
    const status = page.getByTestId("browser-status");
    await status.getByText("未下载").waitFor();
    await page.getByRole("button", { name: "下载内核" }).click();
    const progress = page.getByTestId("download-progress");
    await page.waitForFunction(
      () => /^[1-9]\d?%$/.test(document.querySelector('[data-testid="download-progress"]')?.textContent ?? ""),
      null,
      { timeout: 10000 },
    );
    await page.waitForTimeout(300); // the bar's width eases in
    await screenshot(page, "download-progress");
    assert.equal(await page.getByRole("button", { name: "下载内核" }).count(), 0);

    assert.equal(await waitForNotice(page, "内置内核下载完成"), "false");
    await status.getByText("内置 Chromium").waitFor();
    await status.getByText("· 131.0.6778.85").waitFor();
    assert.equal(await progress.count(), 0);
    assert.equal(await page.getByRole("button", { name: "下载内核" }).count(), 0);
    const copy = await status.getByRole("button", { name: "复制浏览器路径" }).getAttribute("title");
    assert.equal(copy.split("\n")[0], join(server.appdata, "pluvara", "browser", "chromium-1321438", "chrome"));
  });
});
