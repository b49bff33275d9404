import type { Avatar, BrowserMode, BrowserPaths } from "./types";

/** The browser the core would start: the same order it uses in automatic mode. */
export function effectivePath(mode: BrowserMode, paths: BrowserPaths): string {
  if (mode === "system") return paths.system;
  if (mode === "bundled") return paths.bundled;
  return paths.user || paths.system || paths.bundled || "";
}

export type LabelTone = "neutral" | "danger" | "warning";

export function statusLabel(mode: BrowserMode, paths: BrowserPaths): { label: string; tone: LabelTone } {
  if (mode === "system") {
    return paths.system ? { label: "系统 Chrome", tone: "neutral" } : { label: "未检测到系统浏览器", tone: "danger" };
  }
  if (mode === "bundled") {
    return paths.bundled ? { label: "内置 Chromium", tone: "neutral" } : { label: "未下载", tone: "warning" };
  }
  if (paths.user) return { label: "手动指定", tone: "neutral" };
  if (paths.system) return { label: "系统 Chrome", tone: "neutral" };
  if (paths.bundled) return { label: "内置 Chromium", tone: "neutral" };
  return { label: "未检测到", tone: "warning" };
}

const DOTTED_VERSION = /^\d+(\.\d+)+$/;

/**
 * The version number out of a browser's version line. Some builds append more words
 * ("Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)"), so the first piece
 * that looks like a dotted version wins; a line without one keeps its last piece.
 */
export function shortVersion(version: string): string {
  const pieces = version.split(" ");
  return pieces.find((p) => DOTTED_VERSION.test(p)) ?? pieces[pieces.length - 1] ?? "";
}

export function startupUrlsFromText(text: string): string[] {
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** Ticking appends, so the order of ticking is the order the browser loads extensions in. */
export function toggleId(ids: string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}

export function knownPluginCount(pluginIds: string[], known: ReadonlySet<string>): number {
  let n = 0;
  for (const id of pluginIds) if (known.has(id)) n++;
  return n;
}

export function proxyLine(avatar: Pick<Avatar, "proxyType" | "proxyHost" | "proxyPort">, plugins: number): string {
  // An empty type is "不使用代理": the browser gets no proxy even where an older save kept a host.
  const proxy = avatar.proxyType !== "" && avatar.proxyHost ? `代理 ${avatar.proxyHost}:${avatar.proxyPort}` : "无代理";
  return plugins > 0 ? `${proxy} · ${plugins} 插件` : proxy;
}

/**
 * Local year-month-day, or "-" for a record without a time. Written out by hand so every
 * date on the page reads the same whatever locale the web view runs under.
 */
export function localDate(createdAt: number): string {
  if (!createdAt) return "-";
  const d = new Date(createdAt * 1000);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function progressDisplay(progress: number): { width: string; text: string } {
  if (progress < 0) return { width: "30%", text: "下载中…" };
  const pct = Math.min(progress, 100);
  return { width: `${pct}%`, text: `${progress}%` };
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => deepEqual(v, bb[i]));
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && deepEqual((a as never)[k], (b as never)[k]));
}

/**
 * Every refresh brings whole new lists; keeping the previous object for each record that
 * did not change (and the previous array when nothing did) lets memoized cards skip
 * rendering, which is what keeps a thousand cards smooth every three seconds.
 */
export function reuseUnchanged<T extends { id: string }>(prev: T[], next: T[]): T[] {
  const byId = new Map(prev.map((item) => [item.id, item]));
  let same = prev.length === next.length;
  const merged = next.map((item, i) => {
    const old = byId.get(item.id);
    if (old !== undefined && deepEqual(old, item)) {
      if (prev[i] !== old) same = false;
      return old;
    }
    same = false;
    return item;
  });
  return same ? prev : merged;
}

export function makeEmojiPalette(): string[] {
  const points: number[][] = [
    [0x1f98a], [0x1f42f], [0x1f43c], [0x1f428], [0x1f438], [0x1f981], [0x1f430], [0x1f43b],
    [0x1f43a], [0x1f989], [0x1f984], [0x1f419], [0x1f98b], [0x1f433], [0x1f988], [0x1f996],
    [0x1f432], [0x1f985], [0x1f41d], [0x1f431], [0x1f986], [0x1f427], [0x1f439], [0x1f9a9],
    [0x1f60e], [0x1f916], [0x1f47b], [0x1f9d1, 0x1f4bc], [0x1f9d1, 0x1f4bb], [0x1f9d9], [0x1f9b8], [0x1f977],
    [0x1f451], [0x1f3ad], [0x1f42e], [0x1f319], [0x2b50], [0x1f525], [0x1f48e], [0x1f680],
  ];
  return points.map((cps) => String.fromCodePoint(...cps));
}

/** Two or more code points draw as several pictures side by side and need a smaller size. */
export function isCompound(emoji: string): boolean {
  return [...emoji].length > 1;
}

export const EMOJI_PALETTE: readonly string[] = makeEmojiPalette();

export function newAvatar(): Avatar {
  return {
    id: "",
    name: "",
    emoji: "🦊",
    proxyType: "http",
    proxyHost: "",
    proxyPort: 0,
    proxyUser: "",
    proxyPass: "",
    ua: "",
    resolution: "1280x800",
    timezone: "Asia/Shanghai",
    language: "zh-CN",
    startupUrls: [],
    pluginIds: [],
    showTitle: false,
    userDataDir: "",
    debugPort: 0,
    status: "stopped",
    createdAt: 0,
    group: "",
  };
}

/**
 * The record the editor sends. "不使用代理" sends no proxy at all, whatever the fields held
 * before the type was switched; the page's own flag about the stored password stays home.
 */
export function recordToSend(form: Avatar, startupText: string): Avatar {
  const { proxyPasswordUnreadable: _, ...record } = form;
  const sent: Avatar = { ...record, group: (record.group ?? "").trim(), startupUrls: startupUrlsFromText(startupText) };
  if (sent.proxyType === "") {
    sent.proxyHost = "";
    sent.proxyPort = 0;
    sent.proxyUser = "";
    sent.proxyPass = "";
  }
  return sent;
}

/**
 * The starting point of a copy: everything the user set up, the group and the proxy password
 * included, under a new name; what belongs to the original's installation (ID, profile, port,
 * status, time) is left for the core to assign afresh.
 */
export function cloneDraft(a: Avatar): Avatar {
  const { proxyPasswordUnreadable: _, ...rest } = a;
  return {
    ...rest,
    name: `${a.name} 副本`,
    group: a.group ?? "",
    startupUrls: [...(a.startupUrls ?? [])],
    pluginIds: [...(a.pluginIds ?? [])],
    id: "",
    userDataDir: "",
    debugPort: 0,
    status: "stopped",
    createdAt: 0,
  };
}

export function portFromText(text: string): number {
  if (text.trim() === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

