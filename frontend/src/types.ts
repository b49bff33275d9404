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

export type BrowserMode = "auto" | "system" | "bundled";

export interface BrowserPaths {
  user: string;
  system: string;
  bundled: string;
}

/** What CheckProxy found: the address the far side saw and how long the request took. */
export interface ProxyCheck {
  ip: string;
  latencyMs: number;
}
