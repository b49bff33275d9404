import { describe, expect, it } from "vitest";
import {
  EMOJI_PALETTE,
  effectivePath,
  knownPluginCount,
  localDate,
  newAvatar,
  portFromText,
  progressDisplay,
  proxyLine,
  recordToSend,
  reuseUnchanged,
  shortVersion,
  startupUrlsFromText,
  statusLabel,
  toggleId,
} from "./derive";
import type { BrowserMode } from "./types";

describe("browser status", () => {
  const U = "/u/chrome";
  const S = "/usr/bin/chromium";
  const B = "/data/browser/chrome";
  // mode, user, system, bundled -> label, tone, effective path
  const rows: [BrowserMode, string, string, string, string, string, string][] = [
    ["system", U, S, B, "系统 Chrome", "neutral", S],
    ["system", U, "", B, "未检测到系统浏览器", "danger", ""],
    ["bundled", U, S, B, "内置 Chromium", "neutral", B],
    ["bundled", U, S, "", "未下载", "warning", ""],
    ["auto", U, S, B, "手动指定", "neutral", U],
    ["auto", "", S, B, "系统 Chrome", "neutral", S],
    ["auto", "", "", B, "内置 Chromium", "neutral", B],
    ["auto", "", "", "", "未检测到", "warning", ""],
  ];
  it.each(rows)("%s user=%s system=%s bundled=%s", (mode, user, system, bundled, label, tone, path) => {
    const paths = { user, system, bundled };
    expect(statusLabel(mode, paths)).toEqual({ label, tone });
    expect(effectivePath(mode, paths)).toBe(path);
  });

  it.each([
    ["Chromium 137.0.7151.55", "137.0.7151.55"],
    ["Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)", "156.0.8078.149"],
    ["Google Chrome 120.0.1 ", "120.0.1"],
    ["Microsoft Edge 120.0.2210.91 beta", "120.0.2210.91"],
    ["137.0", "137.0"],
    // No dotted version: the last piece, as before.
    ["Chromium 12 (bookworm)", "(bookworm)"],
    ["Chromium dev", "dev"],
    ["", ""],
  ])("short version of %j is %j", (line, short) => {
    expect(shortVersion(line)).toBe(short);
  });

  it("progress below zero shows a 30% bar and 下载中…", () => {
    expect(progressDisplay(-1)).toEqual({ width: "30%", text: "下载中…" });
    expect(progressDisplay(0)).toEqual({ width: "0%", text: "0%" });
    expect(progressDisplay(57)).toEqual({ width: "57%", text: "57%" });
  });
});

describe("editor transforms", () => {
  it("start-up text is split at line breaks, trimmed, blank lines dropped, order kept", () => {
    expect(startupUrlsFromText(" a \n\nb")).toEqual(["a", "b"]);
    expect(startupUrlsFromText("https://x.test/\r\n  \r\nhttps://admin.x.test/\t")).toEqual([
      "https://x.test/",
      "https://admin.x.test/",
    ]);
    expect(startupUrlsFromText("")).toEqual([]);
  });

  it("ticking keeps the order in which the user ticked", () => {
    let ids: string[] = [];
    for (const id of ["A", "B", "A", "A"]) ids = toggleId(ids, id);
    expect(ids).toEqual(["B", "A"]);
    expect(toggleId(["gone", "B"], "B")).toEqual(["gone"]);
  });

  it("不使用代理 sends no proxy; the password flag never leaves the page", () => {
    const form = {
      ...newAvatar(),
      proxyType: "",
      proxyHost: "10.0.0.2",
      proxyPort: 7890,
      proxyUser: "u",
      proxyPass: "p",
      proxyPasswordUnreadable: true,
    };
    const sent = recordToSend(form, " a \n\nb");
    expect(sent).toEqual({ ...newAvatar(), proxyType: "", startupUrls: ["a", "b"] });
    expect("proxyPasswordUnreadable" in sent).toBe(false);
    const kept = { ...form, proxyType: "socks5" };
    expect(recordToSend(kept, "")).toMatchObject({ proxyType: "socks5", proxyHost: "10.0.0.2", proxyPort: 7890, proxyUser: "u", proxyPass: "p" });
  });

  it("port text becomes a number, with 0 for empty or unreadable text", () => {
    expect(portFromText("7890")).toBe(7890);
    expect(portFromText("")).toBe(0);
    expect(portFromText("abc")).toBe(0);
    expect(portFromText("7890.5")).toBe(7890.5);
  });

  it("the palette holds the forty entries as exact code points", () => {
    expect(EMOJI_PALETTE).toHaveLength(40);
    expect(new Set(EMOJI_PALETTE).size).toBe(40);
    expect(EMOJI_PALETTE[0]).toBe("\u{1F98A}");
    expect([...EMOJI_PALETTE[27]].map((c) => c.codePointAt(0))).toEqual([0x1f9d1, 0x1f4bc]);
    expect([...EMOJI_PALETTE[28]].map((c) => c.codePointAt(0))).toEqual([0x1f9d1, 0x1f4bb]);
    expect(EMOJI_PALETTE[36]).toBe("\u2B50");
    expect(EMOJI_PALETTE.join("")).not.toMatch(/[\uFE0F\u200D]/);
    // Both two-point entries fit the palette field's four UTF-16 code units.
    expect(EMOJI_PALETTE.every((e) => e.length <= 4)).toBe(true);
  });
});

describe("card texts", () => {
  it("counts only plugin IDs that name a known plugin", () => {
    const known = new Set(["p1", "p2"]);
    expect(knownPluginCount(["p1", "gone", "p2"], known)).toBe(2);
    expect(knownPluginCount(["gone"], known)).toBe(0);
  });

  it.each([
    [{ proxyType: "http", proxyHost: "", proxyPort: 7890 }, 0, "无代理"],
    [{ proxyType: "http", proxyHost: "10.0.0.1", proxyPort: 0 }, 0, "代理 10.0.0.1:0"],
    [{ proxyType: "socks5", proxyHost: "h", proxyPort: 1080 }, 2, "代理 h:1080 · 2 插件"],
    [{ proxyType: "http", proxyHost: "", proxyPort: 0 }, 1, "无代理 · 1 插件"],
    // "不使用代理" saved by an older page with the host still set.
    [{ proxyType: "", proxyHost: "10.0.0.1", proxyPort: 7890 }, 0, "无代理"],
  ])("proxy line %o with %i plugins", (a, n, text) => {
    expect(proxyLine(a, n)).toBe(text);
  });

  it.each([
    [new Date(2024, 0, 5, 13, 0, 0), "2024-01-05"],
    [new Date(2026, 11, 16, 0, 0, 0), "2026-12-16"],
    [new Date(1999, 8, 30, 23, 59, 59), "1999-09-30"],
  ])("dates are local year-month-day whatever the locale: %s", (d, text) => {
    expect(localDate(d.getTime() / 1000)).toBe(text);
  });

  it("a record without a time shows '-'", () => {
    expect(localDate(0)).toBe("-");
  });
});

describe("refresh reuse", () => {
  const a = (id: string, name: string) => ({ id, name, tags: ["x"] });

  it("keeps the previous array when every record is deep-equal", () => {
    const prev = [a("1", "one"), a("2", "two")];
    const next = structuredClone(prev);
    expect(reuseUnchanged(prev, next)).toBe(prev);
  });

  it("keeps unchanged records and takes changed, new and reordered ones", () => {
    const prev = [a("1", "one"), a("2", "two"), a("3", "three")];
    const next = [a("2", "two"), a("1", "ONE"), a("4", "four")];
    const merged = reuseUnchanged(prev, next);
    expect(merged).not.toBe(prev);
    expect(merged.map((x) => x.name)).toEqual(["two", "ONE", "four"]);
    expect(merged[0]).toBe(prev[1]);
    expect(merged[1]).toBe(next[1]);
  });

  it("a nested change is a change", () => {
    const prev = [a("1", "one")];
    const next = [{ ...a("1", "one"), tags: ["y"] }];
    expect(reuseUnchanged(prev, next)[0]).toBe(next[0]);
    expect(reuseUnchanged(prev, [])).toEqual([]);
  });
});
