import { useMemo, useState } from "react";
import { avatarsFromProxies, parseProxyLines } from "../proxyLines";
import type { Avatar } from "../types";
import { Modal } from "./Modal";

// Thousands of bad lines would only slow the dialog; the count says how many more there are.
const SHOWN_BAD = 50;

interface Props {
  existingNames: readonly string[];
  onClose: () => void;
  onCreate: (avatars: Avatar[]) => Promise<void>;
}

export function PasteDialog({ existingNames, onClose, onCreate }: Props) {
  const [text, setText] = useState("");
  const [prefix, setPrefix] = useState("店铺-");
  const [group, setGroup] = useState("");
  const [creating, setCreating] = useState(false);
  const parsed = useMemo(() => parseProxyLines(text), [text]);
  const count = parsed.entries.length;
  const create = async () => {
    if (count === 0 || creating) return;
    setCreating(true);
    try {
      const list = avatarsFromProxies(parsed.entries, prefix, existingNames).map((a) => ({ ...a, group: group.trim() }));
      await onCreate(list);
    } finally {
      setCreating(false);
    }
  };
  return (
    <Modal title="粘贴代理批量创建" onClose={onClose} wide>
      <div className="mt-3 space-y-3">
        <label className="block">
          <span className="mb-1 block text-xs font-medium text-slate-500">代理列表</span>
          <textarea
            className="field h-40 resize-none font-mono text-xs"
            aria-label="代理列表"
            placeholder={"每行一个：\n1.2.3.4:8080\n1.2.3.4:8080:用户名:密码\nhttp://用户名:密码@1.2.3.4:8080\nsocks5://用户名:密码@1.2.3.4:1080"}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </label>
        <div className="grid grid-cols-2 gap-3">
          <label className="block">
            <span className="mb-1 block text-xs font-medium text-slate-500">名称前缀</span>
            <input className="field" aria-label="名称前缀" value={prefix} onChange={(e) => setPrefix(e.target.value)} />
          </label>
          <label className="block">
            <span className="mb-1 block text-xs font-medium text-slate-500">分组（可选）</span>
            <input className="field" aria-label="分组" value={group} onChange={(e) => setGroup(e.target.value)} />
          </label>
        </div>
        <div className="text-xs text-slate-500" data-testid="paste-summary">
          {count === 0 && parsed.bad.length === 0
            ? "请粘贴代理，每行一个"
            : `可创建 ${count} 个镜户${parsed.bad.length > 0 ? `，${parsed.bad.length} 行无法识别` : ""}`}
        </div>
        {parsed.bad.length > 0 && (
          <ul className="max-h-32 overflow-y-auto rounded-lg bg-rose-50 px-3 py-2 text-[11px] text-rose-600" data-testid="paste-bad">
            {parsed.bad.slice(0, SHOWN_BAD).map((b) => (
              <li key={b.line} className="break-all">
                第 {b.line} 行: {b.reason}（{b.text}）
              </li>
            ))}
            {parsed.bad.length > SHOWN_BAD && <li>…另有 {parsed.bad.length - SHOWN_BAD} 行</li>}
          </ul>
        )}
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className="btn-plain px-3 py-1.5 text-xs" onClick={onClose}>
          取消
        </button>
        <button type="button" className="btn-primary px-3 py-1.5 text-xs" disabled={count === 0 || creating} onClick={create}>
          {creating ? "创建中…" : `创建 ${count} 个镜户`}
        </button>
      </div>
    </Modal>
  );
}
