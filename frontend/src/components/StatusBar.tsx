import { Copy } from "lucide-react";
import { effectivePath, progressDisplay, shortVersion, statusLabel, type LabelTone } from "../derive";
import type { BrowserMode, BrowserPaths } from "../types";
import { appVersion, releaseLine } from "../version";

interface Props {
  running: number;
  total: number;
  mode: BrowserMode;
  paths: BrowserPaths;
  version: string;
  downloading: boolean;
  progress: number;
  onMode: (mode: BrowserMode) => void;
  onDownload: () => void;
  onPick: () => void;
  onClearPath: () => void;
  onCopy: () => void;
  onApi: () => void;
  inert?: boolean;
}

const toneClass: Record<LabelTone, string> = {
  neutral: "text-slate-500",
  danger: "text-rose-500",
  warning: "text-amber-600",
};

export function StatusBar(props: Props) {
  const { running, total, mode, paths, version, downloading, progress } = props;
  const label = statusLabel(mode, paths);
  const short = shortVersion(version);
  const path = effectivePath(mode, paths);
  const bar = progressDisplay(progress);
  return (
    <footer inert={props.inert} className="flex shrink-0 flex-wrap items-center gap-x-4 gap-y-1 border-t border-slate-200/80 bg-white/80 px-6 py-2 text-[11px] text-slate-400">
      <span>
        运行中 {running}/{total}
      </span>
      <span className="text-slate-200">|</span>
      <label className="flex items-center gap-1">
        浏览器:
        <select
          aria-label="浏览器模式"
          className="rounded-md border border-slate-200 bg-white px-1 py-0.5 text-[11px] text-slate-600 outline-none focus:border-blue-400"
          value={mode}
          onChange={(e) => props.onMode(e.target.value as BrowserMode)}
        >
          <option value="auto">自动</option>
          <option value="system">系统 Chrome</option>
          <option value="bundled">内置 Chromium</option>
        </select>
      </label>
      {downloading ? (
        <span className="flex items-center gap-2" data-testid="download-progress">
          <span className="h-1.5 w-28 overflow-hidden rounded-full bg-slate-200">
            <span className="block h-full rounded-full bg-blue-500 transition-all" style={{ width: bar.width }} />
          </span>
          <span className="text-slate-500">{bar.text}</span>
        </span>
      ) : (
        <span className="flex min-w-0 items-center gap-1" data-testid="browser-status">
          <span>· </span>
          <span className={toneClass[label.tone]}>{label.label}</span>
          {short && <span className="text-slate-400">· {short}</span>}
          {path && (
            <button
              type="button"
              className="ml-0.5 text-slate-300 transition hover:text-slate-500"
              title={`${path}\n点击复制路径`}
              aria-label="复制浏览器路径"
              onClick={props.onCopy}
            >
              <Copy className="size-3" />
            </button>
          )}
        </span>
      )}
      {!downloading && mode !== "system" && !paths.bundled && (
        <button type="button" className="btn-primary px-2 py-0.5 text-[11px]" onClick={props.onDownload}>
          下载内核
        </button>
      )}
      {mode === "auto" && (
        <button
          type="button"
          className="rounded-md border border-slate-200 bg-white px-2 py-0.5 text-[11px] text-slate-500 transition hover:bg-slate-50"
          onClick={props.onPick}
        >
          选择文件
        </button>
      )}
      {mode === "auto" && paths.user && (
        <button
          type="button"
          className="rounded-md border border-slate-200 bg-white px-2 py-0.5 text-[11px] text-slate-500 transition hover:border-rose-200 hover:text-rose-500"
          title={`${paths.user}\n清除后按自动顺序选择浏览器`}
          aria-label="清除手动路径"
          onClick={props.onClearPath}
        >
          清除路径
        </button>
      )}
      <span className="flex-1" />
      <button type="button" className="text-slate-400 transition hover:text-slate-600" onClick={props.onApi}>
        自动化接口
      </button>
      <span>Pluvara v{releaseLine(appVersion)} · 数据完全本地</span>
    </footer>
  );
}
