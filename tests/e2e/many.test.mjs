// Many avatars in Debian's Chromium against pluvara-serve: search, groups, bulk actions, clone,
// export and import, the pasted proxy list.
//   PLUVARA_SERVE=<build>/serve/pluvara-serve PLUVARA_FAKE_BROWSER=<build>/tests/browser/fake_browser \
//   node --test tests/e2e/many.test.mjs
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, newPage, screenshot, startServer } from "./lib.mjs";

const servePath = process.env.PLUVARA_SERVE;
const fakeBrowser = process.env.PLUVARA_FAKE_BROWSER;
const ready = servePath && fakeBrowser && existsSync(fakeBrowser);
// The fake browser exits at once when an argument holds this text: an avatar whose start-up
// page names it fails to start, the others run.
const FAIL_MARK = "fail.invalid";

// The notice's error flag, read in the same poll that finds its text: a page busy drawing
// thousands of cards may let the notice's three seconds run out before a second look.
async function waitForNotice(page, text) {
  const flag = await page.waitForFunction(
    (t) => {
      const notice = document.querySelector('[data-testid="notice"]');
      return notice?.textContent === t ? notice.getAttribute("data-error") : null;
    },
    text,
    { timeout: 20000 },
  );
  return flag.jsonValue();
}

const card = (page, name) => page.getByTestId("avatar-card").filter({ hasText: name });
const shownCount = (page) => page.getByTestId("shown-count");

/** The fields an avatar file carries: what the user set up, not what one installation assigned. */
function portable(a) {
  const { id: _i, userDataDir: _u, debugPort: _d, status: _s, createdAt: _c, ...rest } = a;
  return rest;
}

async function startWithFakeBrowser(extraEnv = {}) {
  const server = await startServer(servePath, [], { FAKE_BROWSER_EXIT_ON: FAIL_MARK, ...extraEnv });
  await server.call("SetBrowserPath", fakeBrowser);
  return server;
}

describe("many avatars against pluvara-serve", { skip: !ready && "PLUVARA_SERVE or the fake browser is missing" }, () => {
  let server;
  let browser;
  let page;
  let files;

  before(async () => {
    files = mkdtempSync(join(tmpdir(), "pluvara-e2e-many-"));
    server = await startWithFakeBrowser({ FAKE_BROWSER_RECORD: join(files, "fake.record") });
    browser = await launchBrowser();
    page = await newPage(browser, server.url, { width: 1280, height: 800 });
  });

  after(async () => {
    await browser?.close();
    if (server) {
      for (const a of (await server.call("ListAvatars").catch(() => [])) ?? []) {
        if (a.status === "running") await server.call("StopAvatar", a.id).catch(() => {});
      }
      await server.stop();
    }
    if (files) rmSync(files, { recursive: true, force: true });
  });

  it("creates avatars from a pasted proxy list only after confirming, naming bad lines", async () => {
    await page.getByText("还没有镜户").waitFor();
    await page.getByRole("button", { name: "粘贴代理" }).click();
    const dialog = page.getByRole("dialog", { name: "粘贴代理批量创建" });
    const create = dialog.getByRole("button", { name: /^创建/ });
    // An empty paste offers nothing to create.
    await dialog.getByText("请粘贴代理，每行一个").waitFor();
    assert.equal(await create.isDisabled(), true);

    await dialog.getByLabel("代理列表").fill(
      [
        "10.0.0.1:8001",
        "10.0.0.2:8002:alice:pw-2",
        "not a proxy",
        "http://bob:pw-4@10.0.0.4:8004",
        "",
        "socks5://carol:pw-6@10.0.0.6:1080",
        "https://x:y@10.0.0.7:443",
        "10.0.0.8:8008",
      ].join("\n"),
    );
    await dialog.getByLabel("分组").fill("华东");
    await dialog.getByTestId("paste-summary").getByText("可创建 5 个镜户，2 行无法识别").waitFor();
    const bad = await dialog.getByTestId("paste-bad").textContent();
    assert.match(bad, /第 3 行: .*not a proxy/);
    assert.match(bad, /第 7 行: 不支持的代理类型「https」/);
    await screenshot(page, "paste-proxies");
    // Nothing exists before the confirmation.
    assert.deepEqual(await server.call("ListAvatars"), []);

    await create.click();
    assert.equal(await waitForNotice(page, "已创建 5 个镜户"), "false");
    const list = await server.call("ListAvatars");
    assert.deepEqual(
      list.map((a) => [a.name, a.proxyType, a.proxyHost, a.proxyPort, a.proxyUser, a.proxyPass, a.group]),
      [
        ["店铺-001", "http", "10.0.0.1", 8001, "", "", "华东"],
        ["店铺-002", "http", "10.0.0.2", 8002, "alice", "pw-2", "华东"],
        ["店铺-003", "http", "10.0.0.4", 8004, "bob", "pw-4", "华东"],
        ["店铺-004", "socks5", "10.0.0.6", 1080, "carol", "pw-6", "华东"],
        ["店铺-005", "http", "10.0.0.8", 8008, "", "", "华东"],
      ],
    );
    await shownCount(page).getByText("显示 5 / 共 5").waitFor();
  });

  it("searches as one types and filters by group, and both survive the refresh", async () => {
    // Two more avatars in another group and none, made the ordinary way.
    for (const [name, group, ua] of [
      ["海外主号", "海外", "Mozilla/5.0 TestAgent"],
      ["备用", "", ""],
    ]) {
      await server.call("CreateAvatar", { name, group, ua, proxyType: "http", proxyHost: "", proxyPort: 0 });
    }
    await shownCount(page).getByText("显示 7 / 共 7").waitFor({ timeout: 10000 });
    const search = page.getByRole("searchbox", { name: "搜索镜户" });
    await search.fill("10.0.0.4");
    await shownCount(page).getByText("显示 1 / 共 7").waitFor();
    assert.equal(await card(page, "店铺-003").count(), 1);
    await search.fill("testagent");
    await shownCount(page).getByText("显示 1 / 共 7").waitFor();
    assert.equal(await card(page, "海外主号").count(), 1);
    await search.fill("");

    const groups = page.getByRole("combobox", { name: "分组筛选" });
    assert.deepEqual(await groups.locator("option").allTextContents(), ["全部分组（7）", "未分组（1）", "海外（1）", "华东（5）"]);
    await groups.selectOption({ label: "华东（5）" });
    await shownCount(page).getByText("显示 5 / 共 7").waitFor();
    await search.fill("店铺-00");
    await page.getByRole("combobox", { name: "排序" }).selectOption("name");
    // Three periodic refreshes later the filter, search and sort still hold.
    await page.waitForTimeout(3500);
    await shownCount(page).getByText("显示 5 / 共 7").waitFor();
    assert.equal(await groups.inputValue(), "=华东");
    assert.equal(await search.inputValue(), "店铺-00");
    assert.equal(await card(page, "海外主号").count(), 0);
    assert.match(await card(page, "店铺-001").textContent(), /华东/);
    await screenshot(page, "search-and-group");
  });

  it("starts five at once past a failing one and lists the failure with its reason", async () => {
    const [, second] = await server.call("ListAvatars");
    await server.call("UpdateAvatar", { ...second, startupUrls: [`https://${FAIL_MARK}/`] });
    await page.getByRole("button", { name: "多选" }).click();
    const bar = page.getByTestId("bulk-bar");
    await bar.getByText("全选").click();
    await bar.getByText("已选 5 个").waitFor();
    await bar.getByRole("button", { name: "启动" }).click();
    // The progress shows while the starts run.
    await page.waitForFunction(() => /^启动 \d\/5$/.test(document.querySelector('[data-testid="bulk-progress"]')?.textContent ?? ""), null, {
      timeout: 10000,
    });
    const report = page.getByRole("dialog", { name: "启动完成：成功 4 个，失败 1 个" });
    await report.waitFor({ timeout: 60000 });
    assert.match(await report.getByTestId("bulk-report").textContent(), /^店铺-002: 浏览器启动失败/);
    await screenshot(page, "bulk-start-report");
    await report.getByRole("button", { name: "知道了" }).click();
    await page.getByText("运行中 4/7").waitFor({ timeout: 10000 });
    const running = (await server.call("ListAvatars")).filter((a) => a.status === "running").map((a) => a.name);
    assert.deepEqual(running.sort(), ["店铺-001", "店铺-003", "店铺-004", "店铺-005"]);

    // Status sort puts the running ones first.
    await page.getByRole("combobox", { name: "排序" }).selectOption("status");
    const names = await page.getByTestId("avatar-card").locator(".truncate.font-semibold").allTextContents();
    assert.deepEqual(names.slice(4), ["店铺-002"]);

    await bar.getByRole("button", { name: "停止" }).click();
    assert.equal(await waitForNotice(page, "已停止 4 个镜户"), "false");
    await page.getByText("运行中 0/7").waitFor({ timeout: 10000 });
  });

  it("Shift-click selects a range and moves it to a group", async () => {
    const bar = page.getByTestId("bulk-bar");
    await bar.getByText("全选").click(); // all on → all off
    await bar.getByText("已选 0 个").waitFor();
    await page.getByRole("combobox", { name: "排序" }).selectOption("created");
    await page.getByRole("checkbox", { name: "选择 店铺-002" }).click();
    await page.getByRole("checkbox", { name: "选择 店铺-004" }).click({ modifiers: ["Shift"] });
    await bar.getByText("已选 3 个").waitFor();
    await bar.getByRole("button", { name: "移到分组" }).click();
    const dialog = page.getByRole("dialog", { name: "移到分组" });
    await dialog.getByLabel("分组名称").fill("华南");
    await dialog.getByRole("button", { name: "确定" }).click();
    assert.equal(await waitForNotice(page, "已移到分组「华南」"), "false");
    const groups = Object.fromEntries((await server.call("ListAvatars")).map((a) => [a.name, a.group]));
    assert.equal(groups["店铺-001"], "华东");
    assert.equal(groups["店铺-002"], "华南");
    assert.equal(groups["店铺-003"], "华南");
    assert.equal(groups["店铺-004"], "华南");
    assert.equal(groups["店铺-005"], "华东");
    // The 华东 filter now shows the two left in it.
    await shownCount(page).getByText("显示 2 / 共 7").waitFor({ timeout: 10000 });
  });

  it("clones an avatar into a new one with the same setup and a fresh profile", async () => {
    await page.getByRole("searchbox", { name: "搜索镜户" }).fill("");
    await page.getByRole("combobox", { name: "分组筛选" }).selectOption("*all");
    await page.getByRole("button", { name: "退出多选" }).click();
    const source = (await server.call("ListAvatars")).find((a) => a.name === "店铺-004");
    await server.call("UpdateAvatar", { ...source, ua: "UA/Clone", showTitle: true, startupUrls: ["https://a.example/"] });
    // The user agent is searchable: finding it shows the page holds the updated record.
    const search = page.getByRole("searchbox", { name: "搜索镜户" });
    await search.fill("ua/clone");
    await shownCount(page).getByText("显示 1 / 共 7").waitFor({ timeout: 10000 });
    await card(page, "店铺-004").getByRole("button", { name: "复制" }).click();
    const panel = page.getByRole("dialog", { name: "复制镜户" });
    assert.equal(await panel.getByPlaceholder("如：店铺A主号").inputValue(), "店铺-004 副本");
    await panel.getByRole("button", { name: "保存" }).click();
    assert.equal(await waitForNotice(page, "镜户已创建"), "false");
    const list = await server.call("ListAvatars");
    const original = list.find((a) => a.name === "店铺-004");
    const copy = list.find((a) => a.name === "店铺-004 副本");
    assert.ok(copy, "the copy was created");
    assert.deepEqual(portable({ ...copy, name: original.name }), portable(original));
    assert.equal(copy.proxyPass, "pw-6");
    assert.notEqual(copy.id, original.id);
    assert.notEqual(copy.userDataDir, original.userDataDir);
    assert.equal(copy.status, "stopped");
    await shownCount(page).getByText("显示 2 / 共 8").waitFor({ timeout: 10000 });
    await card(page, "店铺-004 副本").waitFor();
    await search.fill("");
  });

  it("deletes the selected avatars after one confirmation naming the count", async () => {
    await page.getByRole("button", { name: "多选" }).click();
    await page.getByRole("checkbox", { name: "选择 备用" }).click();
    await page.getByRole("checkbox", { name: "选择 店铺-004 副本" }).click();
    await page.getByTestId("bulk-bar").getByRole("button", { name: "删除" }).click();
    const confirm = page.getByRole("alertdialog");
    await confirm.getByText("确定删除选中的 2 个镜户？").waitFor();
    await confirm.getByRole("button", { name: "取消" }).click();
    assert.equal((await server.call("ListAvatars")).length, 8);
    await page.getByTestId("bulk-bar").getByRole("button", { name: "删除" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "删除" }).click();
    assert.equal(await waitForNotice(page, "已删除 2 个镜户"), "false");
    const names = (await server.call("ListAvatars")).map((a) => a.name);
    assert.deepEqual(names, ["店铺-001", "店铺-002", "店铺-003", "店铺-004", "店铺-005", "海外主号"]);
    await shownCount(page).getByText("显示 6 / 共 6").waitFor({ timeout: 10000 });
    await page.getByRole("button", { name: "退出多选" }).click();
  });

  it("exports and imports into an empty data directory, with passwords only when ticked", async () => {
    const originals = await server.call("ListAvatars");
    for (const withPasswords of [false, true]) {
      const file = join(files, withPasswords ? "with-passwords.json" : "without-passwords.json");
      await server.queueDialog(file);
      await page.getByRole("button", { name: "导出" }).click();
      const dialog = page.getByRole("dialog", { name: "导出镜户" });
      await dialog.getByText("将导出 6 个镜户").waitFor();
      if (withPasswords) await dialog.getByText("包含代理密码").click();
      await dialog.getByRole("button", { name: "导出" }).click();
      assert.equal(await waitForNotice(page, "已导出 6 个镜户"), "false");
      const text = readFileSync(file, "utf8");
      assert.equal(text.includes("pw-2"), withPasswords);
      assert.equal(text.includes(originals[0].id), false);

      const other = await startServer(servePath, []);
      const otherPage = await newPage(browser, other.url);
      try {
        await otherPage.getByText("还没有镜户").waitFor();
        await other.queueDialog(file);
        await otherPage.getByRole("button", { name: "导入" }).click();
        assert.equal(await waitForNotice(otherPage, "已导入 6 个镜户"), "false");
        const imported = await other.call("ListAvatars");
        const expected = originals.map((a) => portable({ ...a, proxyPass: withPasswords ? a.proxyPass : "" }));
        assert.deepEqual(imported.map(portable), expected);
        assert.ok(imported.every((a) => a.status === "stopped" && !originals.some((o) => o.id === a.id)));
        await otherPage.getByTestId("shown-count").getByText("显示 6 / 共 6").waitFor({ timeout: 10000 });
      } finally {
        await otherPage.context().close();
        await other.stop();
      }
    }
  });

  it("refuses an import file that is not JSON and skips records with wrong types by position", async () => {
    const notJson = join(files, "not.json");
    writeFileSync(notJson, "name,host\nA,1.2.3.4\n");
    await server.queueDialog(notJson);
    await page.getByRole("button", { name: "导入" }).click();
    assert.equal(await waitForNotice(page, "导入失败: 文件不是有效的 JSON"), "true");
    assert.equal((await server.call("ListAvatars")).length, 6);

    const mixed = join(files, "mixed.json");
    writeFileSync(
      mixed,
      JSON.stringify([{ name: "导入甲", futureKey: 1 }, { name: "导入乙", proxyPort: "8080" }, { name: "导入丙", startupUrls: "x" }, { name: "导入丁" }]),
    );
    await server.queueDialog(mixed);
    await page.getByRole("button", { name: "导入" }).click();
    const report = page.getByRole("dialog", { name: "已导入 2 个镜户，2 条未导入" });
    await report.waitFor({ timeout: 10000 });
    assert.deepEqual(await report.getByTestId("bulk-report").locator("li").allTextContents(), [
      '第 2 条: 字段 "proxyPort" 应为整数',
      '第 3 条: 字段 "startupUrls" 应为文本数组',
    ]);
    await report.getByRole("button", { name: "知道了" }).click();
    const names = (await server.call("ListAvatars")).map((a) => a.name);
    assert.deepEqual(names.slice(-2), ["导入甲", "导入丁"]);
  });
});

describe("ten thousand pasted proxies", { skip: !ready && "PLUVARA_SERVE or the fake browser is missing" }, () => {
  let server;
  let browser;

  before(async () => {
    server = await startWithFakeBrowser();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it("parses, names and creates all of them in one call", async () => {
    const page = await newPage(browser, server.url);
    await page.getByText("还没有镜户").waitFor();
    await page.getByRole("button", { name: "粘贴代理" }).click();
    const dialog = page.getByRole("dialog", { name: "粘贴代理批量创建" });
    const lines = Array.from({ length: 10000 }, (_, i) => `10.${i >> 16}.${(i >> 8) & 255}.${i & 255}:${1024 + i}:u${i}:p${i}`);
    // Pasted as one input event, the way a paste arrives (typing it would take minutes).
    const pasted = Date.now();
    await dialog.getByLabel("代理列表").evaluate((area, text) => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      setValue.call(area, text);
      area.dispatchEvent(new Event("input", { bubbles: true }));
    }, lines.join("\n"));
    await dialog.getByTestId("paste-summary").getByText("可创建 10000 个镜户").waitFor();
    console.log(`# 10000 pasted lines parsed and shown in ${Date.now() - pasted} ms`);
    await dialog.getByRole("button", { name: "创建 10000 个镜户" }).click();
    assert.equal(await waitForNotice(page, "已创建 10000 个镜户"), "false");
    await page.context().close();
    const list = await server.call("ListAvatars");
    assert.equal(list.length, 10000);
    // One width for the whole batch: 店铺-00001 up to 店铺-10000.
    assert.equal(list[0].name, "店铺-00001");
    assert.equal(list[9999].name, "店铺-10000");
    assert.equal(list[9999].proxyPass, "p9999");
  });
});
