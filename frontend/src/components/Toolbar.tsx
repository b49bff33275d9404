import { Search } from "lucide-react";
import type { GroupCount, GroupFilter, SortKey } from "../listing";

interface Props {
  query: string;
  onQuery: (q: string) => void;
  filter: GroupFilter;
  onFilter: (f: GroupFilter) => void;
  groups: readonly GroupCount[];
  ungrouped: number;
  sort: SortKey;
  onSort: (s: SortKey) => void;
  shown: number;
  total: number;
  selecting: boolean;
  onSelecting: (on: boolean) => void;
  onImport: () => void;
  onExport: () => void;
  onPaste: () => void;
  // Selection mode.
  selected: number;
  allSelected: boolean;
  onToggleAll: () => void;
  onStart: () => void;
  onStop: () => void;
  onDelete: () => void;
  onMove: () => void;
  /** "启动 7/20" while a bulk action runs. */
  progress: string | null;
}

function filterValue(f: GroupFilter): string {
  return f.kind === "all" ? "*all" : f.kind === "none" ? "*none" : `=${f.name}`;
}

function parseFilter(value: string): GroupFilter {
  if (value === "*none") return { kind: "none" };
  if (value.startsWith("=")) return { kind: "group", name: value.slice(1) };
  return { kind: "all" };
}

const small = "rounded-lg border border-slate-200 bg-white px-2.5 py-1.5 text-xs text-slate-600 transition hover:border-blue-200 disabled:opacity-50";

export function Toolbar(p: Props) {
  const busy = p.progress !== null;
  const none = p.selected === 0 || busy;
  return (
    <div className="mb-4 space-y-2" data-testid="avatar-toolbar">
      <div className="flex flex-wrap items-center gap-2">
        <label className="relative min-w-48 flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-slate-400" />
          <input
            type="search"
            aria-label="搜索镜户"
            className="field py-1.5 pl-8 text-xs"
            placeholder="搜索名称、代理、分组…"
            value={p.query}
            onChange={(e) => p.onQuery(e.target.value)}
          />
        </label>
        <select aria-label="分组筛选" className="field w-auto py-1.5 text-xs" value={filterValue(p.filter)} onChange={(e) => p.onFilter(parseFilter(e.target.value))}>
          <option value="*all">全部分组（{p.total}）</option>
          {p.ungrouped > 0 && <option value="*none">未分组（{p.ungrouped}）</option>}
          {p.groups.map((g) => (
            <option key={g.name} value={`=${g.name}`}>
              {g.name}（{g.count}）
            </option>
          ))}
        </select>
        <select aria-label="排序" className="field w-auto py-1.5 text-xs" value={p.sort} onChange={(e) => p.onSort(e.target.value as SortKey)}>
          <option value="created">按创建时间</option>
          <option value="name">按名称</option>
          <option value="status">按状态（运行中在前）</option>
        </select>
        <span className="shrink-0 text-xs text-slate-400" data-testid="shown-count">
          显示 {p.shown} / 共 {p.total}
        </span>
        <div className="flex-1" />
        <button type="button" className={small} onClick={p.onPaste}>
          粘贴代理
        </button>
        <button type="button" className={small} onClick={p.onImport}>
          导入
        </button>
        <button type="button" className={small} onClick={p.onExport} disabled={p.shown === 0}>
          导出
        </button>
        <button type="button" aria-pressed={p.selecting} className={`${small} ${p.selecting ? "border-blue-300 bg-blue-50 text-blue-700" : ""}`} onClick={() => p.onSelecting(!p.selecting)}>
          {p.selecting ? "退出多选" : "多选"}
        </button>
      </div>
      {p.selecting && (
        <div className="flex flex-wrap items-center gap-2 rounded-xl bg-white px-3 py-2 shadow-sm ring-1 ring-slate-200/70" data-testid="bulk-bar">
          <label className="flex cursor-pointer items-center gap-1.5 text-xs text-slate-600">
            <input type="checkbox" className="size-4 accent-blue-600" checked={p.allSelected} disabled={busy} onChange={p.onToggleAll} />
            全选
          </label>
          <span className="text-xs text-slate-400">已选 {p.selected} 个</span>
          <div className="flex-1" />
          {busy && (
            <span className="text-xs text-blue-600" data-testid="bulk-progress">
              {p.progress}
            </span>
          )}
          <button type="button" className="btn-primary px-3 py-1.5 text-xs" disabled={none} onClick={p.onStart}>
            启动
          </button>
          <button type="button" className="btn-danger px-3 py-1.5 text-xs" disabled={none} onClick={p.onStop}>
            停止
          </button>
          <button type="button" className={small} disabled={none} onClick={p.onMove}>
            移到分组
          </button>
          <button type="button" className={`${small} hover:border-rose-200 hover:text-rose-500`} disabled={none} onClick={p.onDelete}>
            删除
          </button>
        </div>
      )}
    </div>
  );
}
