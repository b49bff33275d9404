// The automation API dialog's rules, apart from its markup.

/** The port field's text as a port, or the reason it is not one. */
export function parsePort(text: string): { port: number } | { error: string } {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return { error: "端口应为数字" };
  const port = Number(trimmed);
  if (port < 1024 || port > 65535) return { error: "端口应在 1024 到 65535 之间" };
  return { port };
}

/** The base address scripts call, e.g. "http://127.0.0.1:47325/api/v1". */
export function apiBase(address: string): string {
  return `${address}/api/v1`;
}
