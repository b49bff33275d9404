// The page's only road to the core. Two transports carry the same calls and events:
// the desktop shell's script message handler, or pluvara-serve's loopback HTTP with
// server-sent events. Nothing outside this module knows which one is in use.
import type { ApiSettings, Avatar, BrowserMode, ImportReport, Plugin, ProxyCheck } from "./types";

export type Listener = (...args: unknown[]) => void;
export type Unsubscribe = () => void;

export interface Bridge {
  ListAvatars(): Promise<Avatar[] | null>;
  /** Grows whenever what the lists answer may have changed; reads leave it alone. */
  GetRevision(): Promise<number>;
  CreateAvatar(avatar: Avatar): Promise<Avatar>;
  UpdateAvatar(avatar: Avatar): Promise<null>;
  DeleteAvatar(id: string): Promise<null>;
  StartAvatar(id: string): Promise<null>;
  StopAvatar(id: string): Promise<null>;
  ListPlugins(): Promise<Plugin[] | null>;
  PickZip(): Promise<string>;
  ImportPlugin(path: string): Promise<Plugin>;
  ImportPluginFromURL(url: string): Promise<Plugin>;
  DeletePlugin(id: string): Promise<null>;
  GetBrowserMode(): Promise<BrowserMode>;
  SetBrowserMode(mode: BrowserMode): Promise<null>;
  GetBrowserPath(): Promise<string>;
  SetBrowserPath(path: string): Promise<null>;
  PickBrowserPath(): Promise<string>;
  DetectBrowser(): Promise<string>;
  GetBundledBrowserPath(): Promise<string>;
  DownloadBrowser(): Promise<string>;
  GetBrowserVersion(path: string): Promise<string>;
  GetApiSettings(): Promise<ApiSettings>;
  SetApiEnabled(enabled: boolean): Promise<ApiSettings>;
  SetApiPort(port: number): Promise<ApiSettings>;
  NewApiKey(): Promise<ApiSettings>;
  /** All or none; answers how many were created. */
  CreateAvatars(avatars: Avatar[]): Promise<number>;
  SetAvatarsGroup(ids: string[], group: string): Promise<null>;
  GetBulkStartParallel(): Promise<number>;
  /** The file written, or "" when the save dialog was cancelled. */
  ExportAvatars(ids: string[], includePasswords: boolean): Promise<string>;
  ImportAvatars(): Promise<ImportReport>;
  CheckProxy(avatar: Avatar): Promise<ProxyCheck>;
  /** Subscribes to a core event; count -1 means every delivery. */
  on(event: string, listener: Listener, count?: number): Unsubscribe;
}

/**
 * The one rule for turning any failure into the text shown to the user: a non-empty
 * `message` wins, anything else is converted to a string. Bridge rejections are already
 * plain strings and pass unchanged.
 */
export function errorText(reason: unknown): string {
  if (reason !== null && typeof reason === "object") {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return String(reason);
}

type Call = (op: string, args: unknown[]) => Promise<unknown>;

/** Keeps listeners per event name; the transports only feed `emit`. */
export class EventHub {
  private listeners = new Map<string, Set<{ fn: Listener; left: number }>>();

  on(event: string, fn: Listener, count = -1, onFirst?: (event: string) => void): Unsubscribe {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
      onFirst?.(event);
    }
    const entry = { fn, left: count };
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  emit(event: string, args: unknown[]): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      if (entry.left === 0) continue;
      if (entry.left > 0 && --entry.left === 0) set.delete(entry);
      entry.fn(...args);
    }
  }
}

export function makeBridge(call: Call, subscribe: Bridge["on"]): Bridge {
  // Every rejection leaves this module as plain text.
  const op =
    <T>(name: string) =>
    (...args: unknown[]): Promise<T> =>
      call(name, args).then(
        (value) => (value === undefined ? null : value) as T,
        (reason) => Promise.reject(errorText(reason)),
      );
  return {
    ListAvatars: op("ListAvatars"),
    GetRevision: op("GetRevision"),
    CreateAvatar: op("CreateAvatar"),
    UpdateAvatar: op("UpdateAvatar"),
    DeleteAvatar: op("DeleteAvatar"),
    StartAvatar: op("StartAvatar"),
    StopAvatar: op("StopAvatar"),
    ListPlugins: op("ListPlugins"),
    PickZip: op("PickZip"),
    ImportPlugin: op("ImportPlugin"),
    ImportPluginFromURL: op("ImportPluginFromURL"),
    DeletePlugin: op("DeletePlugin"),
    GetBrowserMode: op("GetBrowserMode"),
    SetBrowserMode: op("SetBrowserMode"),
    GetBrowserPath: op("GetBrowserPath"),
    SetBrowserPath: op("SetBrowserPath"),
    PickBrowserPath: op("PickBrowserPath"),
    DetectBrowser: op("DetectBrowser"),
    GetBundledBrowserPath: op("GetBundledBrowserPath"),
    DownloadBrowser: op("DownloadBrowser"),
    GetBrowserVersion: op("GetBrowserVersion"),
    GetApiSettings: op("GetApiSettings"),
    SetApiEnabled: op("SetApiEnabled"),
    SetApiPort: op("SetApiPort"),
    NewApiKey: op("NewApiKey"),
    CreateAvatars: op("CreateAvatars"),
    SetAvatarsGroup: op("SetAvatarsGroup"),
    GetBulkStartParallel: op("GetBulkStartParallel"),
    ExportAvatars: op("ExportAvatars"),
    ImportAvatars: op("ImportAvatars"),
    CheckProxy: op("CheckProxy"),
    on: subscribe,
  };
}

interface MessageHandler {
  postMessage(message: { op: string; args: unknown[] }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { pluvara?: MessageHandler } };
    __pluvaraEmit?: (name: string, args: unknown[]) => void;
  }
}

/** Inside the desktop shell: answers arrive as JSON text, failures as the error's text. */
export function shellBridge(handler: MessageHandler, win: Window = window): Bridge {
  const hub = new EventHub();
  win.__pluvaraEmit = (name, args) => hub.emit(name, Array.isArray(args) ? args : [args]);
  let ready = false;
  const call: Call = async (op, args) => {
    const answer = await handler.postMessage({ op, args });
    return typeof answer === "string" ? JSON.parse(answer) : (answer ?? null);
  };
  return makeBridge(call, (event, fn, count) =>
    hub.on(event, fn, count, () => {
      // The shell holds events back until the page can hear them; a listener now exists.
      if (ready) return;
      ready = true;
      handler.postMessage({ op: "__ready", args: [] }).catch(() => {});
    }),
  );
}

/** Inside pluvara-serve: loopback HTTP calls and server-sent events, guarded by the token. */
export function httpBridge(token: string, base = ""): Bridge {
  const hub = new EventHub();
  let source: EventSource | null = null;
  const call: Call = async (op, args) => {
    const response = await fetch(`${base}/call/${op}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Pluvara-Token": token },
      body: JSON.stringify(args),
    });
    const text = await response.text();
    let body: { ok?: unknown; error?: unknown };
    try {
      body = JSON.parse(text);
    } catch {
      throw text || `HTTP ${response.status}`;
    }
    if (body !== null && typeof body === "object" && "error" in body) throw String(body.error);
    if (!response.ok) throw text || `HTTP ${response.status}`;
    return body?.ok ?? null;
  };
  return makeBridge(call, (event, fn, count) =>
    hub.on(event, fn, count, (name) => {
      source ??= new EventSource(`${base}/events?token=${encodeURIComponent(token)}`);
      source.addEventListener(name, (message) => {
        const data = JSON.parse((message as MessageEvent<string>).data);
        hub.emit(name, Array.isArray(data) ? data : [data]);
      });
    }),
  );
}

export function connect(win: Window = window): Bridge {
  const handler = win.webkit?.messageHandlers?.pluvara;
  if (handler) return shellBridge(handler, win);
  const token = new URLSearchParams(win.location.search).get("token") ?? "";
  return httpBridge(token);
}
