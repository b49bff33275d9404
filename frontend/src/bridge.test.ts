import { afterEach, describe, expect, it, vi } from "vitest";
import { EventHub, errorText, httpBridge, shellBridge } from "./bridge";

describe("errorText", () => {
  it.each([
    ["名称不能为空", "名称不能为空"],
    [new Error("页面内部错误"), "页面内部错误"],
    [{ message: "对象的消息" }, "对象的消息"],
    [{ message: "" }, "[object Object]"],
    [42, "42"],
    [null, "null"],
  ])("%o -> %s", (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});

describe("event hub", () => {
  it("delivers arguments in order, honours counts and removal", () => {
    const hub = new EventHub();
    const always = vi.fn();
    const once = vi.fn();
    const off = hub.on("e", always, -1);
    hub.on("e", once, 1);
    hub.emit("e", [1, "a"]);
    hub.emit("e", [2]);
    off();
    hub.emit("e", [3]);
    expect(always.mock.calls).toEqual([[1, "a"], [2]]);
    expect(once.mock.calls).toEqual([[1, "a"]]);
  });
});

describe("shell transport", () => {
  afterEach(() => {
    delete window.__pluvaraEmit;
  });

  function handler(answer: (msg: { op: string; args: unknown[] }) => Promise<unknown>) {
    return { postMessage: vi.fn(answer) };
  }

  it("sends op and positional args, parses the JSON text answer", async () => {
    const h = handler(async ({ op }) => (op === "ListAvatars" ? '[{"id":"a"}]' : "null"));
    const bridge = shellBridge(h);
    await expect(bridge.ListAvatars()).resolves.toEqual([{ id: "a" }]);
    await expect(bridge.StartAvatar("a")).resolves.toBeNull();
    expect(h.postMessage).toHaveBeenLastCalledWith({ op: "StartAvatar", args: ["a"] });
  });

  it("rejects with plain text whether the shell gives a string or an Error", async () => {
    const h = handler(async ({ args }) => {
      throw args[0] === "str" ? "镜户不存在" : new Error("镜户已在运行");
    });
    const bridge = shellBridge(h);
    await expect(bridge.StartAvatar("str")).rejects.toBe("镜户不存在");
    await expect(bridge.StartAvatar("err")).rejects.toBe("镜户已在运行");
  });

  it("tells the shell once that it is ready when the first listener exists, then hears events", () => {
    const h = handler(async () => "null");
    const bridge = shellBridge(h);
    expect(h.postMessage).not.toHaveBeenCalled();
    const seen: unknown[] = [];
    bridge.on("browser:download-progress", (p) => seen.push(p), -1);
    bridge.on("other", () => {}, -1);
    expect(h.postMessage).toHaveBeenCalledTimes(1);
    expect(h.postMessage).toHaveBeenCalledWith({ op: "__ready", args: [] });
    window.__pluvaraEmit!("browser:download-progress", [-1]);
    window.__pluvaraEmit!("browser:download-progress", [100]);
    expect(seen).toEqual([-1, 100]);
  });
});

describe("http transport", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  function stubFetch(reply: (url: string, init: RequestInit) => { status?: number; body: string }) {
    const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
      const { status = 200, body } = reply(url, init);
      return new Response(body, { status });
    });
    vi.stubGlobal("fetch", fetchMock);
    return fetchMock;
  }

  it("posts the args with the token and unwraps ok", async () => {
    const fetchMock = stubFetch(() => ({ body: '{"ok":"/usr/bin/chromium"}' }));
    const bridge = httpBridge("tok");
    await expect(bridge.GetBrowserVersion("/x y")).resolves.toBe("/usr/bin/chromium");
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/call/GetBrowserVersion");
    expect(init.method).toBe("POST");
    expect((init.headers as Record<string, string>)["X-Pluvara-Token"]).toBe("tok");
    expect(JSON.parse(init.body as string)).toEqual(["/x y"]);
  });

  it("turns {ok:null} and a missing ok into null, {error} into a text rejection", async () => {
    stubFetch((url) => ({
      body: url.endsWith("DeleteAvatar") ? '{"ok":null}' : url.endsWith("StopAvatar") ? "{}" : '{"error":"镜户不存在"}',
    }));
    const bridge = httpBridge("tok");
    await expect(bridge.DeleteAvatar("a")).resolves.toBeNull();
    await expect(bridge.StopAvatar("a")).resolves.toBeNull();
    await expect(bridge.StartAvatar("a")).rejects.toBe("镜户不存在");
  });

  it("a refused request rejects with a text, not an exception object", async () => {
    stubFetch(() => ({ status: 403, body: "forbidden" }));
    await expect(httpBridge("bad").ListAvatars()).rejects.toBe("forbidden");
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new TypeError("Failed to fetch"))));
    await expect(httpBridge("t").ListAvatars()).rejects.toBe("Failed to fetch");
  });
});
