export interface Avatar {
  id: string;
  name: string;
  emoji: string;
  proxyType: string;
  proxyHost: string;
  proxyPort: number;
  proxyUser: string;
  proxyPass: string;
  ua: string;
  resolution: string;
  timezone: string;
  language: string;
  startupUrls: string[];
  pluginIds: string[];
  showTitle: boolean;
  userDataDir: string;
  debugPort: number;
  status: string;
  createdAt: number;
  /** One short text or ""; older cores send no such key. */
  group?: string;
  /** Set by the core where the stored password cannot be decrypted; proxyPass is then "". */
  proxyPasswordUnreadable?: boolean;
}

export interface Plugin {
  id: string;
  name: string;
  version: string;
  description: string;
  iconBase64: string;
  createdAt: number;
}

/** The automation API as the settings dialog shows it. */
export interface ApiSettings {
  enabled: boolean;
  port: number;
  key: string;
  /** "http://127.0.0.1:<port>" */
  address: string;
  /** Why the switched-on API does not serve (its port taken); empty otherwise. */
  error: string;
}

export type BrowserMode = "auto" | "system" | "bundled";

export interface BrowserPaths {
  user: string;
  system: string;
  bundled: string;
}

export interface ImportReport {
  /** "" when the dialog was cancelled. */
  path: string;
  imported: number;
  /** "第 3 条: …", in file order. */
  failures: string[];
}

/** What CheckProxy found: the address the far side saw and how long the request took. */
export interface ProxyCheck {
  ip: string;
  latencyMs: number;
}
