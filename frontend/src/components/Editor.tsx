import { useEffect, useRef, useState, type ReactNode } from "react";
import { ChevronDown, FolderOpen, Globe, Package, Plug, Settings, Tag } from "lucide-react";
import { newAvatar, portFromText, recordToSend, toggleId } from "../derive";
import type { Avatar, BrowserMode, Plugin, ProxyCheck } from "../types";
import { EmojiPicker } from "./EmojiPicker";
import { ProxyCheckButton } from "./ProxyCheckButton";
import { PluginIcon } from "./PluginIcon";

interface Props {
  target: Avatar | null;
  /** For a new avatar: the values it starts from (a copy of another), else the defaults. */
  draft?: Avatar | null;
  /** Groups in use, offered while typing one. */
  groups?: readonly string[];
  opening: number;
  plugins: Plugin[];
  mode: BrowserMode;
  onClose: () => void;
  onSave: (record: Avatar, existing: boolean, opening: number) => Promise<void>;
  /** One request through the proxy in the form; absent, no check is offered. */
  onCheckProxy?: (record: Avatar) => Promise<ProxyCheck>;
  inert?: boolean;
}

const MODE_NOTES: Record<BrowserMode, { box: string; icon: string; text: string }> = {
  system: {
    box: "bg-amber-50 text-amber-700",
    icon: "⚠️",
    text: "当前内核模式为「系统 Chrome」，不支持加载插件。勾选后启动会提示，请先在底部切换到「自动」或「内置 Chromium」",
  },
  bundled: {
    box: "bg-blue-50 text-blue-700",
    icon: "ℹ️",
    text: "勾选的插件将由内置 Chromium 内核加载；若内核未下载，启动时会提示下载",
  },
  auto: {
    box: "bg-slate-50 text-slate-500",
    icon: "💡",
    text: "勾选插件后，启动会自动使用内置 Chromium 内核；未下载时若系统浏览器是 Chromium 则由它加载（系统 Chrome 不支持命令行加载插件），否则启动时会提示下载",
  },
};

function Section({ icon, title, hint, children }: { icon: ReactNode; title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="rounded-xl bg-slate-50 p-4">
      <div className="mb-3 flex items-center gap-2">
        <span className="flex size-6 shrink-0 items-center justify-center rounded-md bg-white text-slate-500 shadow-sm">{icon}</span>
        <span className="text-sm font-semibold text-slate-700">{title}</span>
        {hint && <span className="ml-auto text-[11px] text-slate-400">{hint}</span>}
      </div>
      {children}
    </section>
  );
}

function Field({
  label,
  hint,
  hintClass = "text-slate-400",
  className,
  children,
}: {
  label: string;
  hint?: string;
  hintClass?: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <label className={`block ${className ?? ""}`}>
      <span className="mb-1 block text-xs font-medium text-slate-500">{label}</span>
      {children}
      {hint && <span className={`mt-1 block text-[11px] ${hintClass}`}>{hint}</span>}
    </label>
  );
}

export function Editor({ target, draft, groups = [], opening, plugins, mode, onClose, onSave, onCheckProxy, inert }: Props) {
  const [form, setForm] = useState<Avatar>(() => {
    const from = target ?? draft;
    return from
      ? { ...newAvatar(), ...from, group: from.group ?? "", startupUrls: [...(from.startupUrls ?? [])], pluginIds: [...(from.pluginIds ?? [])] }
      : newAvatar();
  });
  const [startupText, setStartupText] = useState(() => ((target ?? draft)?.startupUrls ?? []).join("\n"));
  const [saving, setSaving] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [title] = useState(() => (target ? `编辑镜户 · ${target.name}` : draft ? "复制镜户" : "新建镜户"));
  const nameRef = useRef<HTMLInputElement>(null);
  const set = <K extends keyof Avatar>(key: K, value: Avatar[K]) => setForm((f) => ({ ...f, [key]: value }));

  useEffect(() => nameRef.current?.focus(), []);

  const paletteRef = useRef(paletteOpen);
  paletteRef.current = paletteOpen;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (paletteRef.current) setPaletteOpen(false);
      else closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const canSave = !saving && form.name.trim() !== "";
  const save = async () => {
    if (saving || form.name.trim() === "") return;
    setSaving(true);
    try {
      await onSave(recordToSend(form, startupText), target !== null, opening);
    } finally {
      setSaving(false);
    }
  };

  const note = MODE_NOTES[mode] ?? MODE_NOTES.auto;
  // The switched-off fields keep what was typed, so switching back to a proxy type restores it;
  // the save sends them empty (recordToSend).
  const noProxy = form.proxyType === "";
  // Left empty, the core keeps the sealed password it could not open; typing replaces it.
  const unreadable = !noProxy && target?.proxyPasswordUnreadable === true && form.proxyPass === "";

  return (
    <div className="fixed inset-0 z-50" role="dialog" aria-modal="true" aria-label={title} inert={inert}>
      <div className="absolute inset-0 bg-slate-900/30" data-testid="editor-backdrop" onClick={onClose} />
      <aside className="absolute top-0 right-0 flex h-full w-full max-w-md flex-col bg-white shadow-2xl">
        <div className="flex shrink-0 items-center gap-3 border-b border-slate-100 px-5 py-4">
          <h2 className="min-w-0 flex-1 truncate text-base font-semibold text-slate-800">{title}</h2>
          <button
            type="button"
            aria-label="关闭"
            className="rounded-md px-1.5 text-slate-400 transition hover:text-slate-600"
            onClick={onClose}
          >
            ✕
          </button>
        </div>

        <div className="scroll-area flex-1 space-y-4 overflow-y-auto p-5">
          <div className="grid grid-cols-3 gap-3">
            <Field label="名称" className="col-span-2">
              <input
                ref={nameRef}
                className="field"
                placeholder="如：店铺A主号"
                value={form.name}
                onChange={(e) => set("name", e.target.value)}
              />
            </Field>
            <div>
              <span className="mb-1 block text-xs font-medium text-slate-500">头像</span>
              <EmojiPicker
                value={form.emoji}
                open={paletteOpen}
                onOpenChange={setPaletteOpen}
                onChange={(emoji) => set("emoji", emoji)}
              />
            </div>
          </div>

          <Field label="分组">
            <input
              className="field"
              list="editor-groups"
              placeholder="可选，如：华东店铺"
              value={form.group ?? ""}
              onChange={(e) => set("group", e.target.value)}
            />
            <datalist id="editor-groups">
              {groups.map((g) => (
                <option key={g} value={g} />
              ))}
            </datalist>
          </Field>

          <Field label="默认网址" hint="每行一个，启动时自动打开">
            <textarea
              className="field h-20 resize-none"
              placeholder={"https://www.example.com\nhttps://admin.example.com"}
              value={startupText}
              onChange={(e) => setStartupText(e.target.value)}
            />
          </Field>

          <Section
            icon={<Package className="size-3.5" />}
            title="加载插件"
            hint={plugins.length > 0 ? `已导入 ${plugins.length} 个` : undefined}
          >
            <div className={`rounded-lg px-3 py-2 text-[11px] leading-relaxed ${note.box}`} data-testid="mode-note">
              <span className="emoji">{note.icon}</span> {note.text}
            </div>
            {plugins.length === 0 ? (
              <div className="mt-2 text-xs text-slate-400">尚未导入插件，请到「插件库」导入 zip 扩展包</div>
            ) : (
              <div className="mt-2 space-y-2">
                {plugins.map((p) => (
                  <label
                    key={p.id}
                    className="flex cursor-pointer items-center gap-2.5 rounded-lg bg-white px-3 py-2 shadow-sm ring-1 ring-slate-100 transition hover:ring-blue-200"
                  >
                    <input
                      type="checkbox"
                      className="size-4 shrink-0 accent-blue-600"
                      checked={form.pluginIds.includes(p.id)}
                      onChange={() => set("pluginIds", toggleId(form.pluginIds, p.id))}
                    />
                    <PluginIcon src={p.iconBase64} className="size-5 rounded" fallback="size-5 text-slate-400" />
                    <span className="min-w-0 flex-1 truncate text-sm text-slate-700">{p.name}</span>
                    <span className="shrink-0 text-xs text-slate-400">{p.version}</span>
                  </label>
                ))}
              </div>
            )}
          </Section>

          <button
            type="button"
            aria-expanded={advanced}
            className="flex w-full items-center gap-2 rounded-xl border border-slate-200 bg-white px-3 py-2.5 shadow-sm transition hover:border-blue-200 hover:bg-blue-50/30"
            onClick={() => setAdvanced((v) => !v)}
          >
            <span className="flex size-6 items-center justify-center rounded-md bg-slate-100 text-slate-500">
              <Settings className="size-3.5" />
            </span>
            <span className="text-sm font-semibold text-slate-700">高级设置</span>
            <span className="ml-auto text-[11px] text-slate-400">代理 · 环境 · 数据</span>
            <ChevronDown className={`size-4 text-slate-400 transition-transform duration-200 ${advanced ? "rotate-180" : ""}`} />
          </button>

          {advanced && (
            <div className="space-y-4">
              <Section icon={<Plug className="size-3.5" />} title="代理" hint="每镜户独立 IP">
                <div className="grid grid-cols-2 gap-3">
                  <Field label="类型" className="col-span-2">
                    <select className="field" value={form.proxyType} onChange={(e) => set("proxyType", e.target.value)}>
                      <option value="http">HTTP</option>
                      <option value="socks5">SOCKS5</option>
                      <option value="">不使用代理</option>
                    </select>
                  </Field>
                  <Field label="主机">
                    <input
                      className="field disabled:cursor-not-allowed disabled:bg-slate-100 disabled:opacity-60"
                      placeholder={noProxy ? "" : "127.0.0.1"}
                      disabled={noProxy}
                      value={noProxy ? "" : form.proxyHost}
                      onChange={(e) => set("proxyHost", e.target.value)}
                    />
                  </Field>
                  <Field label="端口">
                    <input
                      className="field disabled:cursor-not-allowed disabled:bg-slate-100 disabled:opacity-60"
                      type="number"
                      placeholder={noProxy ? "" : "7890"}
                      disabled={noProxy}
                      value={noProxy || form.proxyPort === 0 ? "" : String(form.proxyPort)}
                      onChange={(e) => set("proxyPort", portFromText(e.target.value))}
                    />
                  </Field>
                  <Field label="用户名（可选）">
                    <input
                      className="field disabled:cursor-not-allowed disabled:bg-slate-100 disabled:opacity-60"
                      disabled={noProxy}
                      value={noProxy ? "" : form.proxyUser}
                      onChange={(e) => set("proxyUser", e.target.value)}
                    />
                  </Field>
                  <Field
                    label="密码（可选）"
                    hint={unreadable ? "已保存的密码无法解密，请重新输入" : undefined}
                    hintClass="text-amber-600"
                  >
                    <input
                      className="field disabled:cursor-not-allowed disabled:bg-slate-100 disabled:opacity-60"
                      type="password"
                      disabled={noProxy}
                      value={noProxy ? "" : form.proxyPass}
                      onChange={(e) => set("proxyPass", e.target.value)}
                    />
                  </Field>
                  {onCheckProxy && !noProxy && (
                    <ProxyCheckButton record={recordToSend(form, startupText)} check={onCheckProxy} />
                  )}
                </div>
              </Section>

              <Section icon={<Globe className="size-3.5" />} title="环境" hint="留空 = 浏览器默认">
                <div className="grid grid-cols-2 gap-3">
                  <Field label="User-Agent">
                    <input className="field" placeholder="Mozilla/5.0 ..." value={form.ua} onChange={(e) => set("ua", e.target.value)} />
                  </Field>
                  <Field label="分辨率">
                    <input className="field" placeholder="1280x800" value={form.resolution} onChange={(e) => set("resolution", e.target.value)} />
                  </Field>
                  <Field label="时区">
                    <input className="field" placeholder="Asia/Shanghai" value={form.timezone} onChange={(e) => set("timezone", e.target.value)} />
                  </Field>
                  <Field label="语言">
                    <input className="field" placeholder="zh-CN" value={form.language} onChange={(e) => set("language", e.target.value)} />
                  </Field>
                </div>
              </Section>

              <Section icon={<Tag className="size-3.5" />} title="窗口" hint="多窗口区分">
                <label className="flex cursor-pointer items-start gap-2.5 rounded-lg bg-white p-3 shadow-sm ring-1 ring-slate-100 transition hover:ring-blue-200">
                  <input
                    type="checkbox"
                    className="mt-0.5 size-4 shrink-0 accent-blue-600"
                    checked={form.showTitle}
                    onChange={(e) => set("showTitle", e.target.checked)}
                  />
                  <span className="min-w-0">
                    <span className="block text-sm text-slate-700">窗口标题显示镜户名</span>
                    <span className="block text-[11px] break-words text-slate-400" data-testid="title-preview">
                      开启后浏览器窗口标题固定为「<span className="emoji">{form.emoji}</span> {form.name || "镜户名"}」， 同时开多个同网站镜户时更易区分
                    </span>
                  </span>
                </label>
              </Section>

              <Section icon={<FolderOpen className="size-3.5" />} title="数据">
                <div className="rounded-lg bg-white px-3 py-2 text-xs break-all text-slate-400 ring-1 ring-slate-100">
                  {target ? target.userDataDir : "创建后自动生成"}
                </div>
              </Section>
            </div>
          )}
        </div>

        <div className="flex shrink-0 gap-2 border-t border-slate-100 px-5 py-4">
          <button type="button" className="btn-primary flex-1 py-2 text-sm" disabled={!canSave} onClick={save}>
            {saving ? "保存中…" : "保存"}
          </button>
          <button type="button" className="btn-plain px-5 py-2 text-sm" onClick={onClose}>
            取消
          </button>
        </div>
      </aside>
    </div>
  );
}
