import { useRef, useState } from "react";
import { Package } from "lucide-react";
import { errorText, type Bridge } from "../bridge";
import { localDate } from "../derive";
import type { Notify } from "../notice";
import type { Plugin } from "../types";
import { PluginIcon } from "./PluginIcon";

interface Props {
  bridge: Bridge;
  plugins: Plugin[];
  refresh: () => void;
  notify: Notify;
  confirm: (message: string, action: () => void) => void;
}

// Mounted only while its tab is shown, so leaving the tab resets the link and both flags;
// an import that is under way still reports through the main window's notice and refresh.
export function PluginLibrary({ bridge, plugins, refresh, notify, confirm }: Props) {
  const [importing, setImporting] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [link, setLink] = useState("");
  // State updates land after the event, so two quick Enters would both see "idle".
  const downloadingNow = useRef(false);

  const importZip = async () => {
    let path: string;
    try {
      path = await bridge.PickZip();
    } catch {
      return;
    }
    if (!path) return;
    setImporting(true);
    try {
      const plugin = await bridge.ImportPlugin(path);
      notify(`已导入插件「${plugin?.name ?? ""}」`);
      refresh();
    } catch (e) {
      notify(errorText(e), true);
    } finally {
      setImporting(false);
    }
  };

  const importLink = async () => {
    const url = link.trim();
    if (url === "" || downloadingNow.current) return;
    downloadingNow.current = true;
    setDownloading(true);
    try {
      const plugin = await bridge.ImportPluginFromURL(url);
      notify(`已导入插件「${plugin?.name ?? ""}」`);
      setLink("");
      refresh();
    } catch (e) {
      notify(errorText(e), true);
    } finally {
      downloadingNow.current = false;
      setDownloading(false);
    }
  };

  const remove = (p: Plugin) =>
    confirm(`确定删除插件「${p.name}」？镜户将无法再加载它。`, () => {
      bridge.DeletePlugin(p.id).then(
        () => {
          notify("已删除插件");
          refresh();
        },
        (e) => notify(errorText(e), true),
      );
    });

  return (
    <div className="mx-auto w-full max-w-3xl">
      <div className="rounded-2xl border border-dashed border-slate-300 bg-white p-8">
        <div className="flex flex-col items-center text-center">
          <Package className="size-10 text-slate-300" aria-hidden />
          <div className="mt-2 text-sm font-semibold text-slate-700">导入 Chrome 扩展包</div>
          <div className="mt-1 text-xs text-slate-400">zip 格式的扩展包，导入后可在镜户配置中勾选加载</div>
          <button type="button" className="btn-primary mt-4 px-5 py-2 text-sm" disabled={importing} onClick={importZip}>
            {importing ? "导入中…" : "选择 zip 文件"}
          </button>
        </div>
        <div className="my-5 flex items-center gap-3 text-[11px] text-slate-300">
          <span className="h-px flex-1 bg-slate-200" />
          或输入下载链接
          <span className="h-px flex-1 bg-slate-200" />
        </div>
        <div className="flex gap-2">
          <input
            className="field min-w-0 flex-1 px-3 py-2"
            aria-label="下载链接"
            placeholder="https://example.com/extension.zip"
            value={link}
            onChange={(e) => setLink(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) importLink();
            }}
          />
          <button
            type="button"
            className="btn-primary shrink-0 px-4 py-2 text-sm"
            disabled={downloading || link.trim() === ""}
            onClick={importLink}
          >
            {downloading ? "下载中…" : "下载导入"}
          </button>
        </div>
        <div className="mt-2 text-[11px] text-slate-400">支持 zip 直链下载；Chrome 应用商店的页面链接暂不支持</div>
      </div>

      <div className="mt-6 space-y-2">
        <div className="text-xs font-semibold text-slate-500">已导入（{plugins.length}）</div>
        {plugins.length === 0 ? (
          <div className="rounded-xl bg-white py-8 text-center text-sm text-slate-400 ring-1 ring-slate-100">
            还没有插件，先导入一个试试
          </div>
        ) : (
          plugins.map((p) => (
            <div
              key={p.id}
              data-testid="plugin-row"
              className="flex items-center gap-3 rounded-xl bg-white px-4 py-3 shadow-sm ring-1 ring-slate-100"
            >
              {p.iconBase64 ? (
                <PluginIcon src={p.iconBase64} className="size-9 rounded-lg" fallback="" />
              ) : (
                <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-slate-100">
                  <Package className="size-5 text-slate-400" aria-hidden />
                </span>
              )}
              <div className="min-w-0 flex-1">
                <div className="flex min-w-0 items-center gap-2">
                  <span className="truncate text-sm font-medium text-slate-700">{p.name}</span>
                  <span className="shrink-0 rounded bg-slate-100 px-1.5 py-px text-[11px] text-slate-500">v{p.version}</span>
                </div>
                <div className="mt-0.5 truncate text-xs text-slate-400">
                  {p.description || "（无描述）"} · {localDate(p.createdAt)} 导入
                </div>
              </div>
              <button
                type="button"
                className="shrink-0 rounded-md px-2 py-1 text-xs text-slate-400 transition hover:bg-rose-50 hover:text-rose-500"
                onClick={() => remove(p)}
              >
                删除
              </button>
            </div>
          ))
        )}
      </div>

      <div className="mt-6 rounded-lg bg-amber-50 px-4 py-3 text-xs leading-relaxed text-amber-700">
        <span className="emoji">💡</span> 提示：加载未打包扩展需使用<b>内置 Chromium 内核</b>或系统自带的 Chromium
        （Chrome 137+ 出于安全原因禁用了命令行加载插件，Chromium 无此限制）。 若镜户勾选了插件而两者都没有，启动时会提示先下载内核。
      </div>
    </div>
  );
}
