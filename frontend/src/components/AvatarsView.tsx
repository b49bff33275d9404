import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, type Bridge } from "../bridge";
import { runLimited, type Failure } from "../bulkRun";
import { afterNextPaint } from "../afterPaint";
import { ALL_GROUPS, groupCounts, liveFilter, prepareSearch, visibleAvatars, type GroupFilter, type SortKey } from "../listing";
import { EMPTY_SELECTION, clickSelect, pruneSelection, selectedInOrder, toggleAll } from "../selection";
import type { Avatar } from "../types";
import { AvatarGrid } from "./AvatarGrid";
import type { CardActions, CardBusy } from "./AvatarCard";
import type { ConfirmRequest } from "./ConfirmDialog";
import { Modal } from "./Modal";
import { PasteDialog } from "./PasteDialog";
import { Toolbar } from "./Toolbar";

const DEFAULT_PARALLEL = 3;

interface Props extends Omit<CardActions, "onSelect"> {
  bridge: Bridge;
  avatars: Avatar[];
  knownPluginIds: ReadonlySet<string>;
  busy: ReadonlyMap<string, CardBusy>;
  notify: (text: string, error?: boolean) => void;
  confirm: (request: ConfirmRequest) => void;
  refresh: () => void;
  /** Shown in place of the grid while there are no avatars at all. */
  empty: ReactNode;
}

interface Report {
  title: string;
  lines: string[];
}

type Dialog = "paste" | "export" | "move" | null;

/** The avatars tab: search, group filter, sort, selection with bulk actions, and the grid. */
export function AvatarsView({ bridge, avatars, knownPluginIds, busy, notify, confirm, refresh, empty, ...cardActions }: Props) {
  // Kept here rather than in the grid, so the periodic refresh never resets them.
  const [query, setQuery] = useState("");
  const [filterWanted, setFilter] = useState<GroupFilter>(ALL_GROUPS);
  const [sort, setSort] = useState<SortKey>("created");
  const [selecting, setSelecting] = useState(false);
  const [selection, setSelection] = useState(EMPTY_SELECTION);
  const [progress, setProgress] = useState<string | null>(null);
  const [report, setReport] = useState<Report | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);

  const { groups, ungrouped } = useMemo(() => groupCounts(avatars), [avatars]);
  const filter = liveFilter(filterWanted, groups);
  const shown = useMemo(() => visibleAvatars(avatars, query, filter, sort), [avatars, query, filter, sort]);
  const shownIds = useMemo(() => shown.map((a) => a.id), [shown]);
  const byId = useMemo(() => new Map(avatars.map((a) => [a.id, a])), [avatars]);

  useEffect(() => setSelection((s) => pruneSelection(s, new Set(byId.keys()))), [byId]);
  // Once the list is on screen; a refresh only adds the records it changed.
  useEffect(() => afterNextPaint(() => prepareSearch(avatars)), [avatars]);

  // Read through refs so the cards' select callback stays the same object and memoized cards
  // skip rendering when another card is ticked.
  const shownRef = useRef(shownIds);
  shownRef.current = shownIds;
  const onSelect = useCallback((a: Avatar, shift: boolean) => setSelection((s) => clickSelect(s, a.id, shift, shownRef.current)), []);

  // Bulk actions reach only the selected cards that are shown.
  const chosen = selecting ? selectedInOrder(selection, shownIds) : [];
  const allSelected = shownIds.length > 0 && shownIds.every((id) => selection.ids.has(id));
  const nameOf = (id: string) => byId.get(id)?.name ?? id;
  const failureLines = (failures: Failure[]) => failures.map((f) => `${nameOf(f.id)}: ${f.reason}`);

  const runBulk = async (label: string, ids: string[], limit: number, task: (id: string) => Promise<unknown>) => {
    setProgress(`${label} 0/${ids.length}`);
    try {
      return await runLimited(ids, limit, task, (done) => setProgress(`${label} ${done}/${ids.length}`));
    } finally {
      setProgress(null);
      refresh();
    }
  };

  const finish = (label: string, total: number, failures: Failure[]) => {
    if (failures.length === 0) notify(`已${label} ${total} 个镜户`);
    else setReport({ title: `${label}完成：成功 ${total - failures.length} 个，失败 ${failures.length} 个`, lines: failureLines(failures) });
  };

  const bulkStart = async () => {
    const ids = chosen.filter((id) => byId.get(id)?.status !== "running");
    if (ids.length === 0) return notify("选中的镜户都已在运行");
    const limit = await bridge.GetBulkStartParallel().then(
      (n) => (Number.isFinite(n) && n > 0 ? n : DEFAULT_PARALLEL),
      () => DEFAULT_PARALLEL,
    );
    finish("启动", ids.length, await runBulk("启动", ids, limit, (id) => bridge.StartAvatar(id)));
  };

  const bulkStop = async () => {
    const ids = chosen.filter((id) => byId.get(id)?.status === "running");
    if (ids.length === 0) return notify("选中的镜户都未运行");
    finish("停止", ids.length, await runBulk("停止", ids, DEFAULT_PARALLEL, (id) => bridge.StopAvatar(id)));
  };

  const bulkDelete = () => {
    const ids = chosen;
    confirm({
      title: "删除镜户",
      message: `确定删除选中的 ${ids.length} 个镜户？\n浏览器数据目录将保留，不会删除。`,
      confirmText: "删除",
      danger: true,
      action: async () => {
        finish("删除", ids.length, await runBulk("删除", ids, DEFAULT_PARALLEL, (id) => bridge.DeleteAvatar(id)));
      },
    });
  };

  const closeDialog = useCallback(() => setDialog(null), []);

  const importFile = () => {
    bridge.ImportAvatars().then(
      (r) => {
        if (!r || !r.path) return;
        refresh();
        if (r.failures.length === 0) notify(`已导入 ${r.imported} 个镜户`);
        else setReport({ title: `已导入 ${r.imported} 个镜户，${r.failures.length} 条未导入`, lines: r.failures });
      },
      (e) => notify(errorText(e), true),
    );
  };

  const exportIds = chosen.length > 0 ? chosen : shownIds;

  const createPasted = async (list: Avatar[]) => {
    try {
      const n = await bridge.CreateAvatars(list);
      notify(`已创建 ${n} 个镜户`);
      setDialog(null);
      refresh();
    } catch (e) {
      notify(errorText(e), true);
    }
  };

  const existingNames = useMemo(() => avatars.map((a) => a.name), [avatars]);

  return (
    <>
      <Toolbar
        query={query}
        onQuery={setQuery}
        filter={filter}
        onFilter={setFilter}
        groups={groups}
        ungrouped={ungrouped}
        sort={sort}
        onSort={setSort}
        shown={shown.length}
        total={avatars.length}
        selecting={selecting}
        onSelecting={(on) => {
          setSelecting(on);
          // Leaving selection mode forgets the selection: the next one starts empty.
          if (!on) setSelection(EMPTY_SELECTION);
        }}
        onImport={importFile}
        onExport={() => setDialog("export")}
        onPaste={() => setDialog("paste")}
        selected={chosen.length}
        allSelected={allSelected}
        onToggleAll={() => setSelection((s) => toggleAll(s, shownIds))}
        onStart={bulkStart}
        onStop={bulkStop}
        onDelete={bulkDelete}
        onMove={() => setDialog("move")}
        progress={progress}
      />
      {avatars.length === 0 ? (
        empty
      ) : (
        <>
          {shown.length === 0 && <div className="py-16 text-center text-sm text-slate-400">没有匹配的镜户</div>}
          {/* Kept, empty, while nothing matches: a grid drawn anew would mount its first sixty
              cards at the keystroke that brings them back, before it could measure which rows
              the viewport shows. */}
          <AvatarGrid
            avatars={shown}
            knownPluginIds={knownPluginIds}
            busy={busy}
            selecting={selecting}
            selected={selection.ids}
            onSelect={onSelect}
            {...cardActions}
          />
        </>
      )}
      {dialog === "paste" && <PasteDialog existingNames={existingNames} onClose={closeDialog} onCreate={createPasted} />}
      {dialog === "export" && (
        <ExportDialog
          count={exportIds.length}
          onClose={closeDialog}
          onExport={(withPasswords) => {
            setDialog(null);
            bridge.ExportAvatars(exportIds, withPasswords).then(
              (path) => path && notify(`已导出 ${exportIds.length} 个镜户`),
              (e) => notify(errorText(e), true),
            );
          }}
        />
      )}
      {dialog === "move" && (
        <MoveDialog
          count={chosen.length}
          groups={groups.map((g) => g.name)}
          onClose={closeDialog}
          onMove={(group) => {
            setDialog(null);
            bridge.SetAvatarsGroup(chosen, group).then(
              () => {
                notify(group ? `已移到分组「${group}」` : "已移出分组");
                refresh();
              },
              (e) => notify(errorText(e), true),
            );
          }}
        />
      )}
      {report && (
        <Modal title={report.title} onClose={() => setReport(null)} wide>
          <ul className="mt-3 max-h-64 space-y-1 overflow-y-auto text-xs break-all text-rose-600" data-testid="bulk-report">
            {report.lines.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
          <div className="mt-5 flex justify-end">
            <button type="button" className="btn-primary px-3 py-1.5 text-xs" onClick={() => setReport(null)}>
              知道了
            </button>
          </div>
        </Modal>
      )}
    </>
  );
}

function ExportDialog({ count, onClose, onExport }: { count: number; onClose: () => void; onExport: (withPasswords: boolean) => void }) {
  const [withPasswords, setWithPasswords] = useState(false);
  return (
    <Modal title="导出镜户" onClose={onClose}>
      <div className="mt-2 text-xs text-slate-500">将导出 {count} 个镜户的配置（不含浏览器数据）。</div>
      <label className="mt-3 flex cursor-pointer items-center gap-2 text-xs text-slate-600">
        <input type="checkbox" className="size-4 accent-blue-600" checked={withPasswords} onChange={(e) => setWithPasswords(e.target.checked)} />
        包含代理密码
      </label>
      {withPasswords && <div className="mt-1 text-[11px] text-amber-600">文件将以明文保存代理密码，请妥善保管</div>}
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className="btn-plain px-3 py-1.5 text-xs" onClick={onClose}>
          取消
        </button>
        <button type="button" className="btn-primary px-3 py-1.5 text-xs" disabled={count === 0} onClick={() => onExport(withPasswords)}>
          导出
        </button>
      </div>
    </Modal>
  );
}

function MoveDialog({ count, groups, onClose, onMove }: { count: number; groups: string[]; onClose: () => void; onMove: (group: string) => void }) {
  const [group, setGroup] = useState("");
  return (
    <Modal title="移到分组" onClose={onClose}>
      <div className="mt-2 text-xs text-slate-500">将选中的 {count} 个镜户移到分组（留空 = 移出分组）</div>
      <input className="field mt-3" aria-label="分组名称" list="move-groups" autoFocus value={group} onChange={(e) => setGroup(e.target.value)} />
      <datalist id="move-groups">
        {groups.map((g) => (
          <option key={g} value={g} />
        ))}
      </datalist>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className="btn-plain px-3 py-1.5 text-xs" onClick={onClose}>
          取消
        </button>
        <button type="button" className="btn-primary px-3 py-1.5 text-xs" onClick={() => onMove(group.trim())}>
          确定
        </button>
      </div>
    </Modal>
  );
}
