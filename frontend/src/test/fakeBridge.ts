import { vi } from "vitest";
import { EventHub, type Bridge } from "../bridge";
import { newAvatar } from "../derive";
import type { ApiSettings, Avatar, Plugin } from "../types";

export type FakeBridge = { [K in keyof Bridge]: Bridge[K] & ReturnType<typeof vi.fn> } & {
  emit(event: string, ...args: unknown[]): void;
};

/** A bridge whose operations answer from plain data; tests override single operations. */
export function fakeBridge(data: { avatars?: Avatar[]; plugins?: Plugin[] } = {}, overrides: Partial<Bridge> = {}) {
  const hub = new EventHub();
  const ok = <T>(value: T) => vi.fn(() => Promise.resolve(value));
  // A new revision on every question unless a test pins it: data a test swaps in shows at the
  // next tick, as it did before the page asked for the revision.
  let revision = 0;
  const bridge = {
    ListAvatars: vi.fn(() => Promise.resolve(structuredClone(data.avatars ?? []))),
    ListPlugins: vi.fn(() => Promise.resolve(structuredClone(data.plugins ?? []))),
    GetRevision: vi.fn(() => Promise.resolve(++revision)),
    CreateAvatar: vi.fn((a: Avatar) => Promise.resolve({ ...a, id: "new" })),
    UpdateAvatar: ok(null),
    DeleteAvatar: ok(null),
    StartAvatar: ok(null),
    StopAvatar: ok(null),
    PickZip: ok(""),
    ImportPlugin: ok(plugin("p-new", "新插件")),
    ImportPluginFromURL: ok(plugin("p-url", "链接插件")),
    DeletePlugin: ok(null),
    GetBrowserMode: ok("auto"),
    SetBrowserMode: ok(null),
    GetBrowserPath: ok(""),
    SetBrowserPath: ok(null),
    PickBrowserPath: ok(""),
    DetectBrowser: ok(""),
    GetBundledBrowserPath: ok(""),
    DownloadBrowser: ok(""),
    GetBrowserVersion: ok(""),
    GetApiSettings: ok(apiSettings()),
    SetApiEnabled: vi.fn((enabled: boolean) => Promise.resolve(apiSettings({ enabled }))),
    SetApiPort: vi.fn((port: number) => Promise.resolve(apiSettings({ port, address: `http://127.0.0.1:${port}` }))),
    NewApiKey: ok(apiSettings({ key: "f".repeat(64) })),
    CreateAvatars: vi.fn((list: Avatar[]) => Promise.resolve(list.length)),
    SetAvatarsGroup: ok(null),
    GetBulkStartParallel: ok(3),
    ExportAvatars: ok(""),
    ImportAvatars: ok({ path: "", imported: 0, failures: [] }),
    CheckProxy: ok({ ip: "203.0.113.5", latencyMs: 182 }),
    on: vi.fn((event: string, fn: (...a: unknown[]) => void, count?: number) => hub.on(event, fn, count)),
    emit: (event: string, ...args: unknown[]) => hub.emit(event, args),
    ...overrides,
  };
  return bridge as unknown as FakeBridge;
}

export function avatar(id: string, fields: Partial<Avatar> = {}): Avatar {
  return { ...newAvatar(), id, name: `镜户${id}`, userDataDir: `/data/profiles/${id}`, createdAt: 1_700_000_000, ...fields };
}

export function apiSettings(fields: Partial<ApiSettings> = {}): ApiSettings {
  return { enabled: false, port: 47325, key: "a".repeat(64), address: "http://127.0.0.1:47325", error: "", ...fields };
}

export function plugin(id: string, name: string, fields: Partial<Plugin> = {}): Plugin {
  return { id, name, version: "1.0", description: "", iconBase64: "", createdAt: 1_700_000_000, ...fields };
}

/** A promise the test settles by hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
