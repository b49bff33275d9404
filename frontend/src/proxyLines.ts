// A pasted list of proxies, one per line, turned into new avatars.
import { newAvatar } from "./derive";
import type { Avatar } from "./types";

export interface ProxyEntry {
  /** 1-based line number in the paste. */
  line: number;
  type: "http" | "socks5";
  host: string;
  port: number;
  user: string;
  pass: string;
}

export interface BadLine {
  line: number;
  text: string;
  reason: string;
}

const SCHEMES: Record<string, ProxyEntry["type"]> = { http: "http", socks5: "socks5" };

function parsePort(text: string): number | null {
  if (!/^\d{1,5}$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : null;
}

function validHost(host: string): boolean {
  return host !== "" && !/[\s/@:?#[\]]/.test(host);
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

type Parsed = Omit<ProxyEntry, "line"> | { error: string };

/** host:port, host:port:user:pass, or scheme://[user:pass@]host:port with scheme http or socks5. */
export function parseProxyLine(text: string): Parsed {
  let rest = text;
  let type: ProxyEntry["type"] = "http";
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):\/\//.exec(rest);
  if (scheme) {
    const known = SCHEMES[scheme[1].toLowerCase()];
    if (!known) return { error: `不支持的代理类型「${scheme[1]}」，可用 http 或 socks5` };
    type = known;
    rest = rest.slice(scheme[0].length).replace(/\/$/, "");
    let user = "";
    let pass = "";
    const at = rest.lastIndexOf("@");
    if (at >= 0) {
      const cred = rest.slice(0, at);
      rest = rest.slice(at + 1);
      const colon = cred.indexOf(":");
      user = decode(colon >= 0 ? cred.slice(0, colon) : cred);
      pass = colon >= 0 ? decode(cred.slice(colon + 1)) : "";
      if (user === "") return { error: "用户名为空" };
    }
    const parts = rest.split(":");
    if (parts.length !== 2) return { error: "应为 主机:端口" };
    const port = parsePort(parts[1]);
    if (!validHost(parts[0])) return { error: "主机无效" };
    if (port === null) return { error: `端口无效「${parts[1]}」` };
    return { type, host: parts[0], port, user, pass };
  }
  const parts = rest.split(":");
  if (parts.length !== 2 && parts.length < 4) return { error: "格式无法识别，应为 主机:端口 或 主机:端口:用户名:密码" };
  const [host, portText, user = "", ...passParts] = parts;
  if (!validHost(host)) return { error: "主机无效" };
  const port = parsePort(portText);
  if (port === null) return { error: `端口无效「${portText}」` };
  if (parts.length >= 4 && user === "") return { error: "用户名为空" };
  // A password may itself hold colons.
  return { type, host, port, user, pass: passParts.join(":") };
}

/** Every line of the paste: blank lines are skipped, the rest parse or are reported by number. */
export function parseProxyLines(paste: string): { entries: ProxyEntry[]; bad: BadLine[] } {
  const entries: ProxyEntry[] = [];
  const bad: BadLine[] = [];
  const lines = paste.split(/\r\n|\r|\n/);
  for (let i = 0; i < lines.length; i++) {
    const text = lines[i].trim();
    if (text === "") continue;
    const parsed = parseProxyLine(text);
    if ("error" in parsed) bad.push({ line: i + 1, text, reason: parsed.error });
    else entries.push({ line: i + 1, ...parsed });
  }
  return { entries, bad };
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/**
 * count names prefix + number, numbered on after the highest number already used with that
 * prefix, at least three digits: "店铺-" gives 店铺-001, 店铺-002, ….
 */
export function numberedNames(prefix: string, count: number, existing: readonly string[]): string[] {
  const pattern = new RegExp(`^${escapeRegExp(prefix)}(\\d+)$`);
  let last = 0;
  for (const name of existing) {
    const m = pattern.exec(name);
    if (m) last = Math.max(last, Number(m[1]));
  }
  const width = Math.max(3, String(last + count).length);
  return Array.from({ length: count }, (_, i) => prefix + String(last + i + 1).padStart(width, "0"));
}

/** The avatars to create: editor defaults plus the proxy and a numbered name. */
export function avatarsFromProxies(entries: readonly ProxyEntry[], prefix: string, existing: readonly string[]): Avatar[] {
  const names = numberedNames(prefix, entries.length, existing);
  return entries.map((e, i) => ({
    ...newAvatar(),
    name: names[i],
    proxyType: e.type,
    proxyHost: e.host,
    proxyPort: e.port,
    proxyUser: e.user,
    proxyPass: e.pass,
  }));
}
