// Fills a real pluvara-serve with the benchmarks' numbers: 100 imported zip archives with
// icons and 1,000 avatars, a quarter of them with up to three of those extensions.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeExtensionZip } from "./lib.mjs";

export async function fillRealServe(server, avatars = 1000) {
  const dir = mkdtempSync(join(tmpdir(), "pluvara-bench-"));
  try {
    for (let i = 0; i < 100; i++) {
      const zip = makeExtensionZip(dir, `e${i}.zip`, { name: `扩展 ${i}`, version: "1.0", manifest_version: 3 }, [i, 99, 235]);
      await server.call("ImportPlugin", zip);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const ids = (await server.call("ListPlugins")).map((p) => p.id);
  for (let i = 0; i < avatars; i += 50) {
    await Promise.all(
      Array.from({ length: Math.min(50, avatars - i) }, (_, k) =>
        server.call("CreateAvatar", {
          id: "", name: `店铺 ${i + k} 号`, emoji: "🦊", proxyType: "http", proxyHost: (i + k) % 2 ? "127.0.0.1" : "",
          proxyPort: 7890, proxyUser: "", proxyPass: "", ua: "", resolution: "1280x800", timezone: "Asia/Shanghai",
          language: "zh-CN", startupUrls: ["https://shop.example/"], pluginIds: ids.slice(0, (i + k) % 4),
          showTitle: false, userDataDir: "", debugPort: 0, status: "stopped", createdAt: 0,
        }),
      ),
    );
  }
}
