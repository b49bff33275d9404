import { describe, expect, it } from "vitest";
import { apiBase, parsePort } from "./apiSettings";

describe("parsePort", () => {
  it.each([
    ["47325", { port: 47325 }],
    [" 1024 ", { port: 1024 }],
    ["65535", { port: 65535 }],
    ["1023", { error: "端口应在 1024 到 65535 之间" }],
    ["65536", { error: "端口应在 1024 到 65535 之间" }],
    ["", { error: "端口应为数字" }],
    ["80a", { error: "端口应为数字" }],
    ["-1", { error: "端口应为数字" }],
    ["4.5", { error: "端口应为数字" }],
  ])("%j", (text, expected) => {
    expect(parsePort(text)).toEqual(expected);
  });

  it("names the versioned base address", () => {
    expect(apiBase("http://127.0.0.1:47325")).toBe("http://127.0.0.1:47325/api/v1");
  });
});
