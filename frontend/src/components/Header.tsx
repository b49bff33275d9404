export type Tab = "avatars" | "plugins";

interface Props {
  tab: Tab;
  onTab: (tab: Tab) => void;
  avatarCount: number;
  pluginCount: number;
  onNew: () => void;
  inert?: boolean;
}

export function Header({ tab, onTab, avatarCount, pluginCount, onNew, inert }: Props) {
  const tabClass = (own: Tab) =>
    `rounded-full px-3 py-1 text-sm transition ${
      tab === own ? "bg-white text-slate-800 shadow-sm" : "text-slate-500 hover:text-slate-700"
    }`;
  // Nearly opaque instead of a blurred translucent backdrop: a backdrop filter over the
  // scrolling cards keeps extra composited layers alive in the web view, about 12 MiB with a
  // hundred cards, and under 95% white the blur was barely visible anyway.
  return (
    <header inert={inert} className="sticky top-0 z-10 flex shrink-0 items-center gap-3 border-b border-slate-200/80 bg-white/95 px-6 py-3">
      <span className="emoji text-2xl leading-none" aria-hidden>
        🧬
      </span>
      <div className="min-w-0 leading-tight">
        <div className="text-base font-bold text-slate-800">Pluvara</div>
        <div className="truncate text-[11px] text-slate-400">浏览器多开器 · 一个变好几个</div>
      </div>
      <nav className="ml-4 flex shrink-0 rounded-full bg-slate-100 p-1" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "avatars"} className={tabClass("avatars")} onClick={() => onTab("avatars")}>
          镜户（{avatarCount}）
        </button>
        <button type="button" role="tab" aria-selected={tab === "plugins"} className={tabClass("plugins")} onClick={() => onTab("plugins")}>
          插件库（{pluginCount}）
        </button>
      </nav>
      <div className="flex-1" />
      {tab === "avatars" && (
        <button type="button" className="btn-primary shrink-0 px-4 py-2 text-sm" onClick={onNew}>
          + 新建镜户
        </button>
      )}
    </header>
  );
}
