// The proxy check in the editor: when it can run, and how its answer reads.
import type { Avatar, ProxyCheck } from "./types";

/** A check needs a proxy type, a host and a port; anything else the core refuses in words. */
export function canCheckProxy(form: Pick<Avatar, "proxyType" | "proxyHost" | "proxyPort">): boolean {
  return form.proxyType !== "" && form.proxyHost.trim() !== "" && form.proxyPort !== 0;
}

/** "出口 IP 203.0.113.5 · 182 ms" */
export function checkText(found: ProxyCheck): string {
  return `出口 IP ${found.ip} · ${Math.round(found.latencyMs)} ms`;
}

/** The fields whose change makes an earlier answer stale. */
export function proxyKey(form: Pick<Avatar, "proxyType" | "proxyHost" | "proxyPort" | "proxyUser" | "proxyPass">): string {
  return JSON.stringify([form.proxyType, form.proxyHost, form.proxyPort, form.proxyUser, form.proxyPass]);
}
