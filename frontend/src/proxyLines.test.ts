import { describe, expect, it } from "vitest";
import { avatarsFromProxies, numberedNames, parseProxyLine, parseProxyLines } from "./proxyLines";

describe("proxy line", () => {
  it.each([
    ["1.2.3.4:8080", { type: "http", host: "1.2.3.4", port: 8080, user: "", pass: "" }],
    ["proxy.example.com:3128:alice:s3cret", { type: "http", host: "proxy.example.com", port: 3128, user: "alice", pass: "s3cret" }],
    ["h:1:u:pa:ss", { type: "http", host: "h", port: 1, user: "u", pass: "pa:ss" }],
    ["http://bob:pw@10.0.0.2:80", { type: "http", host: "10.0.0.2", port: 80, user: "bob", pass: "pw" }],
    ["HTTP://10.0.0.2:80/", { type: "http", host: "10.0.0.2", port: 80, user: "", pass: "" }],
    ["socks5://u:p@127.0.0.1:1080", { type: "socks5", host: "127.0.0.1", port: 1080, user: "u", pass: "p" }],
    ["socks5://127.0.0.1:65535", { type: "socks5", host: "127.0.0.1", port: 65535, user: "", pass: "" }],
    ["socks5://u%40x:p%3Aw@h:1", { type: "socks5", host: "h", port: 1, user: "u@x", pass: "p:w" }],
    ["http://u:p@ss@h:2", { type: "http", host: "h", port: 2, user: "u", pass: "p@ss" }],
  ])("%s parses", (line, want) => {
    expect(parseProxyLine(line)).toEqual(want);
  });

  it.each([
    ["1.2.3.4", "格式无法识别"],
    ["1.2.3.4:", "端口无效"],
    ["1.2.3.4:0", "端口无效"],
    ["1.2.3.4:65536", "端口无效"],
    ["1.2.3.4:80x", "端口无效"],
    ["1.2.3.4:8080:user", "格式无法识别"],
    [":8080", "主机无效"],
    ["h:1::pw", "用户名为空"],
    ["https://u:p@h:443", "不支持的代理类型「https」"],
    ["ftp://h:21", "不支持的代理类型「ftp」"],
    ["socks5://h", "应为 主机:端口"],
    ["socks5://:pw@h:1", "用户名为空"],
    ["http://h:abc", "端口无效"],
    ["my host:80", "主机无效"],
  ])("%s is refused: %s", (line, reason) => {
    const got = parseProxyLine(line);
    expect("error" in got && got.error).toContain(reason);
  });
});

describe("pasted list", () => {
  it("skips blank lines and numbers bad ones by their line in the paste", () => {
    const { entries, bad } = parseProxyLines("1.1.1.1:80\r\n\n  bad line \n2.2.2.2:81:u:p\n   \nhttps://h:1");
    expect(entries.map((e) => [e.line, e.host])).toEqual([
      [1, "1.1.1.1"],
      [4, "2.2.2.2"],
    ]);
    expect(bad.map((b) => [b.line, b.text])).toEqual([
      [3, "bad line"],
      [6, "https://h:1"],
    ]);
  });

  it("an empty paste gives nothing to create and nothing wrong", () => {
    expect(parseProxyLines("")).toEqual({ entries: [], bad: [] });
    expect(parseProxyLines(" \n\t\n")).toEqual({ entries: [], bad: [] });
  });

  it("ten thousand lines parse, every one numbered", () => {
    const lines = Array.from({ length: 10000 }, (_, i) => (i === 4999 ? "oops" : `10.0.${i >> 8}.${i & 255}:${1000 + (i % 50000)}`));
    const { entries, bad } = parseProxyLines(lines.join("\n"));
    expect(entries).toHaveLength(9999);
    expect(bad).toEqual([{ line: 5000, text: "oops", reason: expect.any(String) }]);
    const avatars = avatarsFromProxies(entries, "店铺-", []);
    // One width for the whole batch, so the names sort as they were numbered.
    expect(avatars[0].name).toBe("店铺-0001");
    expect(avatars[9998].name).toBe("店铺-9999");
  });
});

describe("names", () => {
  it.each([
    ["店铺-", 3, [], ["店铺-001", "店铺-002", "店铺-003"]],
    ["店铺-", 2, ["店铺-007", "店铺-abc", "其他-020"], ["店铺-008", "店铺-009"]],
    ["a.", 1, ["a.5", "ab5"], ["a.006"]], // the prefix is taken literally, not as a pattern
    ["", 2, ["12"], ["013", "014"]],
    ["x", 2, ["x998"], ["x0999", "x1000"]],
  ] as const)("%j × %d after %j", (prefix, count, existing, want) => {
    expect(numberedNames(prefix, count, existing)).toEqual(want);
  });

  it("the avatars carry the proxy and the editor's defaults", () => {
    const [a] = avatarsFromProxies(parseProxyLines("socks5://u:p@h:9").entries, "S", []);
    expect(a).toMatchObject({ name: "S001", proxyType: "socks5", proxyHost: "h", proxyPort: 9, proxyUser: "u", proxyPass: "p", emoji: "🦊", group: "" });
  });
});
