import { useCallback, useEffect, useRef, useState } from "react";
import { useEscapeClose } from "./useEscapeClose";
import { Copy, X } from "lucide-react";
import { errorText, type Bridge } from "../bridge";
import { apiBase, parsePort } from "../apiSettings";
import type { ApiSettings } from "../types";

interface Props {
  bridge: Bridge;
  notify: (text: string, error?: boolean) => void;
  onClose: () => void;
}

/** The automation API's settings: the switch, the address, the key and the port. */
export function ApiDialog({ bridge, notify, onClose }: Props) {
  const [settings, setSettings] = useState<ApiSettings | null>(null);
  const [portText, setPortText] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const closeRef = useRef<HTMLButtonElement>(null);

  const show = useCallback((next: ApiSettings) => {
    setSettings(next);
    setPortText(String(next.port));
    setError(next.error);
  }, []);

  useEffect(() => {
    bridge.GetApiSettings().then(show, (e) => setError(errorText(e)));
  }, [bridge, show]);

  useEffect(() => closeRef.current?.focus(), []);
  useEscapeClose(onClose);

  // One change at a time; a refused change leaves the settings as they were and says why.
  const change = (run: () => Promise<ApiSettings>) => {
    setBusy(true);
    setError("");
    run()
      .then(show, (e) => setError(errorText(e)))
      .finally(() => setBusy(false));
  };

  const applyPort = () => {
    const parsed = parsePort(portText);
    if ("error" in parsed) return setError(parsed.error);
    if (settings && parsed.port === settings.port) return;
    change(() => bridge.SetApiPort(parsed.port));
  };

  const copyKey = () => {
    if (!settings) return;
    const failed = () => notify("复制失败", true);
    try {
      navigator.clipboard.writeText(settings.key).then(() => notify("已复制接口密钥"), failed);
    } catch {
      failed();
    }
  };

  return (
    <div
      className="fixed inset-0 z-[55] flex items-center justify-center bg-slate-900/30"
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div role="dialog" aria-modal="true" aria-labelledby="api-title" className="w-[26rem] rounded-xl bg-white p-5 shadow-xl">
        <div className="flex items-center justify-between">
          <div id="api-title" className="text-sm font-semibold text-slate-800">
            自动化接口
          </div>
          <button ref={closeRef} type="button" aria-label="关闭" className="text-slate-400 hover:text-slate-600" onClick={onClose}>
            <X className="size-4" />
          </button>
        </div>
        <p className="mt-1 text-xs text-slate-500">
          供 Playwright、Puppeteer、Selenium 等脚本在本机调用，仅监听 127.0.0.1，窗口打开期间有效。
        </p>
        {settings && (
          <div className="mt-4 space-y-3 text-xs text-slate-600">
            <label className="flex items-center justify-between">
              <span>启用接口</span>
              <button
                type="button"
                role="switch"
                aria-checked={settings.enabled}
                aria-label="启用自动化接口"
                disabled={busy}
                onClick={() => change(() => bridge.SetApiEnabled(!settings.enabled))}
                className={`relative h-5 w-9 rounded-full transition ${settings.enabled ? "bg-blue-500" : "bg-slate-300"}`}
              >
                <span
                  className={`absolute top-0.5 size-4 rounded-full bg-white shadow transition-all ${settings.enabled ? "left-[1.125rem]" : "left-0.5"}`}
                />
              </button>
            </label>
            <div className="flex items-center justify-between gap-2">
              <span className="shrink-0">地址</span>
              <code data-testid="api-address" className="truncate rounded bg-slate-50 px-1.5 py-0.5 text-slate-700">
                {apiBase(settings.address)}
              </code>
            </div>
            <div className="flex items-center gap-2">
              <span className="shrink-0">密钥</span>
              <code data-testid="api-key" className="min-w-0 flex-1 truncate rounded bg-slate-50 px-1.5 py-0.5 text-slate-700">
                {settings.key}
              </code>
              <button type="button" aria-label="复制密钥" title="复制密钥" className="text-slate-400 hover:text-slate-600" onClick={copyKey}>
                <Copy className="size-3.5" />
              </button>
              <button
                type="button"
                disabled={busy}
                className="rounded-md border border-slate-200 px-2 py-0.5 text-slate-500 hover:bg-slate-50"
                onClick={() => change(() => bridge.NewApiKey())}
              >
                新密钥
              </button>
            </div>
            <form
              className="flex items-center gap-2"
              onSubmit={(e) => {
                e.preventDefault();
                applyPort();
              }}
            >
              <label htmlFor="api-port" className="shrink-0">
                端口
              </label>
              <input
                id="api-port"
                inputMode="numeric"
                value={portText}
                onChange={(e) => setPortText(e.target.value)}
                className="w-24 rounded-md border border-slate-200 px-1.5 py-0.5 outline-none focus:border-blue-400"
              />
              <button type="submit" disabled={busy} className="rounded-md border border-slate-200 px-2 py-0.5 text-slate-500 hover:bg-slate-50">
                应用
              </button>
            </form>
          </div>
        )}
        {error && (
          <div role="alert" data-testid="api-error" className="mt-3 rounded-md bg-rose-50 px-2 py-1.5 text-xs text-rose-600">
            {error}
          </div>
        )}
      </div>
    </div>
  );
}
