// A stand-in for pluvara-serve with the same HTTP contract, for working on the page
// before the core is at hand. Loopback only; keeps everything in memory.
//   node mock-server.mjs [--avatars N] [--plugins N] [--churn]
// --churn changes a hidden field of every avatar on each listing, so no record ever repeats;
// --all-stopped records no avatar as running (no pulsing badges to draw);
// --hold-after N answers the first N avatar listings and leaves later ones pending.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { randomBytes, randomUUID } from "node:crypto";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const dist = fileURLToPath(new URL("../../frontend/dist/", import.meta.url));
const token = randomBytes(16).toString("hex");
const args = process.argv.slice(2);
const argNum = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : 0;
};

const now = () => Math.floor(Date.now() / 1000);
const state = {
  avatars: [],
  plugins: [],
  mode: "auto",
  userPath: "",
  systemPath: "/usr/bin/chromium",
  bundledPath: "",
  dialog: [],
};
const icon =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
for (let i = 0; i < argNum("--plugins"); i++) {
  state.plugins.push({ id: randomUUID(), name: `插件 ${i + 1}`, version: "1.0." + i, description: i % 3 ? "一个示例扩展" : "", iconBase64: i % 2 ? icon : "", createdAt: now() });
}
for (let i = 0; i < argNum("--avatars"); i++) {
  state.avatars.push({
    id: randomUUID(), name: `店铺 ${i + 1} 号`, emoji: ["🦊", "🐼", "🐯", ""][i % 4], proxyType: "http",
    proxyHost: i % 2 ? "10.0.0." + (i % 250) : "", proxyPort: i % 2 ? 7890 : 0, proxyUser: "", proxyPass: "",
    ua: "", resolution: "1280x800", timezone: "Asia/Shanghai", language: "zh-CN", startupUrls: [],
    pluginIds: state.plugins.slice(0, i % 4).map((p) => p.id), showTitle: false,
    userDataDir: `/tmp/profiles/${i}`, debugPort: 0, group: "", status: i % 5 === 0 && !args.includes("--all-stopped") ? "running" : "stopped", createdAt: now(),
  });
}

let listings = 0;
let held = 0;
// Moves after every call that may change data; --churn moves it on every question, so the page
// lists at every tick.
let revision = 1;
const reading = new Set(["ListAvatars", "ListPlugins", "GetRevision", "GetBrowserMode", "GetBrowserPath", "DetectBrowser", "GetBundledBrowserPath", "GetBrowserVersion"]);
const clients = new Set();
const emit = (name, list) => {
  for (const res of clients) res.write(`event: ${name}\ndata: ${JSON.stringify(list)}\n\n`);
};
const find = (id) => state.avatars.find((a) => a.id === id);

const ops = {
  ListAvatars: () => {
    const hold = argNum("--hold-after");
    if (hold && ++held > hold) return new Promise(() => {});
    if (args.includes("--churn")) {
      listings++;
      return state.avatars.map((a) => ({ ...a, debugPort: listings }));
    }
    return state.avatars;
  },
  ListPlugins: () => state.plugins,
  GetRevision: () => (args.includes("--churn") ? ++revision : revision),
  CreateAvatar: (a) => {
    if (!a.name.trim()) throw "名称不能为空";
    const stored = { ...a, id: randomUUID(), userDataDir: "/tmp/profiles/x", status: "stopped", createdAt: now() };
    state.avatars.push(stored);
    return stored;
  },
  UpdateAvatar: (a) => {
    const i = state.avatars.findIndex((x) => x.id === a.id);
    if (i < 0) throw "镜户不存在";
    state.avatars[i] = { ...state.avatars[i], ...a };
    return null;
  },
  DeleteAvatar: (id) => {
    state.avatars = state.avatars.filter((a) => a.id !== id);
    return null;
  },
  StartAvatar: (id) => {
    const a = find(id);
    if (!a) throw "镜户不存在";
    if (a.status === "running") throw "镜户已在运行";
    a.status = "running";
    return null;
  },
  StopAvatar: (id) => {
    const a = find(id);
    if (a) a.status = "stopped";
    return null;
  },
  PickZip: () => state.dialog.shift() ?? "",
  PickBrowserPath: () => state.dialog.shift() ?? "",
  ImportPlugin: (path) => {
    const unzip = (name) => execFileSync("unzip", ["-p", path, name]);
    let manifest;
    try {
      manifest = JSON.parse(unzip("manifest.json").toString());
    } catch {
      throw "解压失败: not a zip archive";
    }
    let iconData = "";
    try {
      iconData = "data:image/png;base64," + unzip("icons/128.png").toString("base64");
    } catch {}
    const p = { id: randomUUID(), name: manifest.name, version: manifest.version ?? "", description: manifest.description ?? "", iconBase64: iconData, createdAt: now() };
    state.plugins.push(p);
    return p;
  },
  ImportPluginFromURL: async (url) => {
    if (!/^https?:\/\//.test(url)) throw "仅支持 http/https 链接";
    const res = await fetch(url);
    if (res.status !== 200) throw `下载失败: HTTP ${res.status}`;
    const file = join(mkdtempSync(join(tmpdir(), "mock-dl-")), "download.zip");
    writeFileSync(file, Buffer.from(await res.arrayBuffer()));
    return ops.ImportPlugin(file);
  },
  DeletePlugin: (id) => {
    state.plugins = state.plugins.filter((p) => p.id !== id);
    for (const a of state.avatars) a.pluginIds = a.pluginIds.filter((x) => x !== id);
    return null;
  },
  GetBrowserMode: () => state.mode,
  SetBrowserMode: (m) => {
    if (!["auto", "system", "bundled"].includes(m)) throw "无效的浏览器模式";
    state.mode = m;
    return null;
  },
  GetBrowserPath: () => state.userPath,
  SetBrowserPath: (p) => {
    state.userPath = p;
    return null;
  },
  DetectBrowser: () => state.systemPath,
  GetBundledBrowserPath: () => state.bundledPath,
  DownloadBrowser: async () => {
    for (const p of [-1, -1, 40, 80]) {
      emit("browser:download-progress", [p]);
      await new Promise((r) => setTimeout(r, 400));
    }
    state.bundledPath = "/tmp/browser/chrome";
    emit("browser:download-progress", [100]);
    return state.bundledPath;
  },
  GetBrowserVersion: (p) => (p ? "Chromium 137.0.7151.55 built on Debian" : ""),
  CreateAvatars: (list) => {
    const bad = list.findIndex((a) => !a.name?.trim());
    if (bad >= 0) throw `第 ${bad + 1} 条: 名称不能为空`;
    for (const a of list) ops.CreateAvatar(a);
    return list.length;
  },
  SetAvatarsGroup: (ids, group) => {
    for (const id of ids) if (find(id)) find(id).group = group;
    return null;
  },
  GetBulkStartParallel: () => 3,
  ExportAvatars: (ids, withPasswords) => {
    const path = state.dialog.shift() ?? "";
    if (!path) return "";
    const records = state.avatars
      .filter((a) => ids.includes(a.id))
      .map(({ id: _i, userDataDir: _u, debugPort: _d, status: _s, createdAt: _c, proxyPass, ...rest }) =>
        withPasswords ? { ...rest, proxyPass } : rest,
      );
    writeFileSync(path, JSON.stringify(records, null, 2));
    return path;
  },
  ImportAvatars: () => {
    const path = state.dialog.shift() ?? "";
    if (!path) return { path: "", imported: 0, failures: [] };
    let records;
    try {
      records = JSON.parse(readFileSync(path, "utf8"));
    } catch {
      throw "导入失败: 文件不是有效的 JSON";
    }
    if (!Array.isArray(records)) throw "导入失败: 文件内容应为镜户记录的数组";
    const failures = [];
    let imported = 0;
    records.forEach((r, i) => {
      if (typeof r !== "object" || r === null || Array.isArray(r)) failures.push(`第 ${i + 1} 条: 应为 JSON 对象`);
      else if (!r.name) failures.push(`第 ${i + 1} 条: 名称不能为空`);
      else {
        ops.CreateAvatar({ ...r, group: r.group ?? "" });
        imported++;
      }
    });
    return { path, imported, failures };
  },
};

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };

const server = createServer(async (req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  const authed = req.headers["x-pluvara-token"] === token || url.searchParams.get("token") === token;
  const body = async () => {
    let text = "";
    for await (const chunk of req) text += chunk;
    return text;
  };
  if (req.method === "POST" && url.pathname.startsWith("/call/")) {
    if (req.headers["x-pluvara-token"] !== token) return res.writeHead(403).end();
    const op = ops[url.pathname.slice(6)];
    let answer;
    try {
      if (!op) throw "未知操作";
      answer = { ok: (await op(...JSON.parse(await body()))) ?? null };
    } catch (e) {
      answer = { error: String(e) };
    }
    if (op && !reading.has(url.pathname.slice(6))) revision++;
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(answer));
    return;
  }
  if (req.method === "POST" && url.pathname === "/test/dialog") {
    if (req.headers["x-pluvara-token"] !== token) return res.writeHead(403).end();
    state.dialog.push(...JSON.parse(await body()).answers);
    return res.writeHead(200, { "Content-Type": "application/json" }).end("{}");
  }
  if (url.pathname === "/events") {
    if (!authed) return res.writeHead(403).end();
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
    res.write(": hello\n\n");
    clients.add(res);
    req.on("close", () => clients.delete(res));
    return;
  }
  const file = url.pathname === "/" ? "index.html" : normalize(url.pathname).replace(/^\/+/, "");
  if (file.startsWith("..")) return res.writeHead(404).end();
  try {
    const data = await readFile(join(dist, file));
    res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" }).end(data);
  } catch {
    res.writeHead(404).end();
  }
});

server.listen(0, "127.0.0.1", () => {
  console.log(`http://127.0.0.1:${server.address().port}/?token=${token}`);
});
