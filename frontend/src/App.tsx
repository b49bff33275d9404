import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, type Bridge } from "./bridge";
import { cloneDraft, effectivePath, reuseUnchanged } from "./derive";
import { readListsAt, readRevision, type Lists } from "./lists";
import { useNotice } from "./notice";
import type { Avatar, BrowserMode, BrowserPaths, Plugin } from "./types";
import { Header, type Tab } from "./components/Header";
import { AvatarsView } from "./components/AvatarsView";
import type { CardBusy } from "./components/AvatarCard";
import { EmptyState } from "./components/EmptyState";
import { StatusBar } from "./components/StatusBar";
import { NoticeView } from "./components/NoticeView";
import { ConfirmDialog, type ConfirmRequest } from "./components/ConfirmDialog";
import { Editor } from "./components/Editor";
import { PluginLibrary } from "./components/PluginLibrary";
import { ApiDialog } from "./components/ApiDialog";
import { afterNextPaint } from "./afterPaint";

export const REFRESH_MS = 3000;

const MODES: readonly BrowserMode[] = ["auto", "system", "bundled"];

interface EditorState {
  open: boolean;
  target: Avatar | null;
  /** A new avatar's starting values, when it is a copy. */
  draft: Avatar | null;
  /** Grows with every opening, so each opening starts from fresh working state. */
  opening: number;
}

/** `initial`: the lists when they were read before the page started (see main.tsx). */
export function App({ bridge, initial }: { bridge: Bridge; initial?: Lists | null }) {
  const [tab, setTab] = useState<Tab>("avatars");
  const [avatars, setAvatars] = useState<Avatar[]>(() => initial?.avatars ?? []);
  // Until the first answer arrives the grid area stays blank: showing the empty state would
  // claim there are no avatars when there may be many.
  const [listed, setListed] = useState(initial != null);
  const [plugins, setPlugins] = useState<Plugin[]>(() => initial?.plugins ?? []);
  const [paths, setPaths] = useState<BrowserPaths>({ user: "", system: "", bundled: "" });
  const [mode, setMode] = useState<BrowserMode>("auto");
  const [version, setVersion] = useState("");
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState(0);
  const [editor, setEditor] = useState<EditorState>({ open: false, target: null, draft: null, opening: 0 });
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [apiOpen, setApiOpen] = useState(false);
  const [notice, notify, dismissNotice] = useNotice();
  // Avatars whose start or stop is in flight. Kept apart from the avatar list, so the periodic
  // refresh cannot clear it; the ref answers a second press that comes before the re-render.
  const [busy, setBusy] = useState<ReadonlyMap<string, CardBusy>>(() => new Map());
  const busyNow = useRef(new Set<string>());

  // The core's revision the shown lists were read at. The periodic tick asks only for the
  // revision and lists again when it moved, so an idle window costs one tiny call per tick; the
  // page's own actions list at once.
  const shownRevision = useRef<number | null>(initial?.revision ?? null);

  const list = useCallback(
    (revision: number | null) =>
      readListsAt(bridge, revision).then(
        (next) => {
          setAvatars((prev) => reuseUnchanged(prev, next.avatars));
          setPlugins((prev) => reuseUnchanged(prev, next.plugins));
          setListed(true);
          shownRevision.current = next.revision;
        },
        () => setListed(true),
      ),
    [bridge],
  );

  // The revision is read before the lists (see readLists). A core that cannot tell its revision
  // gets listed every time.
  const revisionNow = useCallback(() => readRevision(bridge), [bridge]);

  const refresh = useCallback(() => {
    revisionNow().then(list);
  }, [revisionNow, list]);

  const tick = useCallback(() => {
    revisionNow().then((revision) => {
      if (revision === null || revision !== shownRevision.current) list(revision);
    });
  }, [revisionNow, list]);

  const reloadPaths = useCallback(
    () =>
      Promise.all([bridge.GetBrowserPath(), bridge.DetectBrowser(), bridge.GetBundledBrowserPath()]).then(
        ([user, system, bundled]) => setPaths({ user: user || "", system: system || "", bundled: bundled || "" }),
        () => {},
      ),
    [bridge],
  );

  // Read before the page started: the first tick goes on from there.
  const listedBeforeStart = useRef(initial != null);
  useEffect(() => {
    if (!listedBeforeStart.current) refresh();
    const timer = setInterval(tick, REFRESH_MS);
    reloadPaths();
    const off = bridge.on("browser:download-progress", (value) => setProgress(Number(value)), -1);
    bridge.GetBrowserMode().then(
      (m) => setMode(MODES.includes(m) ? m : "auto"),
      () => {},
    );
    return () => {
      clearInterval(timer);
      off();
    };
  }, [bridge, refresh, tick, reloadPaths]);

  // Every reload gives a new paths object, so each one fetches the version again.
  useEffect(() => {
    const path = effectivePath(mode, paths);
    if (!path) {
      setVersion("");
      return;
    }
    return afterNextPaint(() =>
      bridge.GetBrowserVersion(path).then(
        (v) => setVersion((v ?? "").trim()),
        () => setVersion(""),
      ),
    );
  }, [bridge, mode, paths]);

  const cardAction = useCallback(
    (call: Promise<unknown>, doneText?: string) => {
      call
        .then(
          () => doneText && notify(doneText),
          (e) => notify(errorText(e), true),
        )
        .finally(refresh);
    },
    [notify, refresh],
  );

  const runBusy = useCallback(
    (a: Avatar, kind: CardBusy) => {
      if (busyNow.current.has(a.id)) return;
      busyNow.current.add(a.id);
      setBusy((m) => new Map(m).set(a.id, kind));
      const call = kind === "start" ? bridge.StartAvatar(a.id) : bridge.StopAvatar(a.id);
      cardAction(
        call.finally(() => {
          busyNow.current.delete(a.id);
          setBusy((m) => {
            const next = new Map(m);
            next.delete(a.id);
            return next;
          });
        }),
      );
    },
    [bridge, cardAction],
  );
  const onStart = useCallback((a: Avatar) => runBusy(a, "start"), [runBusy]);
  const onStop = useCallback((a: Avatar) => runBusy(a, "stop"), [runBusy]);
  const onDelete = useCallback(
    (a: Avatar) =>
      setConfirm({
        title: "删除镜户",
        message: `确定删除「${a.name}」？\n浏览器数据目录将保留，不会删除。`,
        confirmText: "删除",
        danger: true,
        action: () => cardAction(bridge.DeleteAvatar(a.id), "已删除"),
      }),
    [bridge, cardAction],
  );
  const openEditor = useCallback(
    (target: Avatar | null, draft: Avatar | null = null) =>
      setEditor((ed) => ({ open: true, target, draft, opening: ed.opening + 1 })),
    [],
  );
  const onEdit = useCallback((a: Avatar) => openEditor(a), [openEditor]);
  const onClone = useCallback((a: Avatar) => openEditor(null, cloneDraft(a)), [openEditor]);
  const openNew = useCallback(() => openEditor(null), [openEditor]);
  const closeEditor = useCallback(() => setEditor((ed) => ({ ...ed, open: false })), []);

  const save = useCallback(
    async (record: Avatar, existing: boolean, opening: number): Promise<void> => {
      try {
        if (existing) {
          await bridge.UpdateAvatar(record);
          notify("已保存");
        } else {
          await bridge.CreateAvatar(record);
          notify("镜户已创建");
        }
        // A save that outlives its opening must not close a later one.
        setEditor((ed) => (ed.opening === opening ? { ...ed, open: false } : ed));
      } catch (e) {
        notify(errorText(e), true);
      }
    },
    [bridge, notify],
  );

  const changeMode = useCallback(
    (next: BrowserMode) => {
      if (next === "system" || next === "bundled") {
        notify("切换内核后，已运行镜户的登录态可能受影响，建议固定使用同一内核");
      }
      setMode(next);
      bridge.SetBrowserMode(next).then(
        () => reloadPaths(),
        (e) => notify(errorText(e), true),
      );
    },
    [bridge, notify, reloadPaths],
  );

  const download = useCallback(() => {
    setDownloading(true);
    setProgress(0);
    bridge
      .DownloadBrowser()
      .then(
        () => {
          notify("内置内核下载完成");
          reloadPaths();
        },
        (e) => notify(errorText(e), true),
      )
      .finally(() => setDownloading(false));
  }, [bridge, notify, reloadPaths]);

  const pickBrowser = useCallback(() => {
    bridge.PickBrowserPath().then(
      (path) => {
        if (!path) return;
        bridge.SetBrowserPath(path).then(
          () => {
            notify("已设置浏览器路径");
            reloadPaths();
          },
          (e) => notify(errorText(e), true),
        );
      },
      () => {},
    );
  }, [bridge, notify, reloadPaths]);

  const clearBrowserPath = useCallback(() => {
    bridge.SetBrowserPath("").then(
      () => {
        notify("已清除浏览器路径");
        reloadPaths();
      },
      (e) => notify(errorText(e), true),
    );
  }, [bridge, notify, reloadPaths]);

  const copyPath = useCallback(() => {
    const path = effectivePath(mode, paths);
    if (!path) return;
    const failed = () => notify("复制失败", true);
    try {
      navigator.clipboard.writeText(path).then(() => notify("已复制浏览器路径"), failed);
    } catch {
      failed();
    }
  }, [mode, paths, notify]);

  const closeConfirm = useCallback(() => setConfirm(null), []);
  const confirmPluginDelete = useCallback(
    (message: string, action: () => void) =>
      setConfirm({ title: "删除插件", message, confirmText: "删除", danger: true, action }),
    [],
  );

  const running = useMemo(() => avatars.filter((a) => a.status === "running").length, [avatars]);
  const knownPluginIds = useMemo(() => new Set(plugins.map((p) => p.id)), [plugins]);
  const groupNames = useMemo(() => [...new Set(avatars.map((a) => a.group ?? "").filter((g) => g !== ""))], [avatars]);

  // Keyboard focus stays inside the top layer: what lies under it is inert while it is shown.
  const covered = editor.open || confirm !== null || apiOpen;
  const closeApi = useCallback(() => setApiOpen(false), []);

  return (
    // Only the main area scrolls: the status bar stays in view at every window size.
    <div className="flex h-full flex-col overflow-hidden">
      <Header
        inert={covered}
        tab={tab}
        onTab={setTab}
        avatarCount={avatars.length}
        pluginCount={plugins.length}
        onNew={openNew}
      />
      <main className="scroll-area flex min-h-0 flex-1 flex-col overflow-y-auto p-6" inert={covered}>
        {tab === "plugins" ? (
          <PluginLibrary
            bridge={bridge}
            plugins={plugins}
            refresh={refresh}
            notify={notify}
            confirm={confirmPluginDelete}
          />
        ) : !listed ? null : (
          <AvatarsView
            bridge={bridge}
            avatars={avatars}
            knownPluginIds={knownPluginIds}
            busy={busy}
            notify={notify}
            confirm={setConfirm}
            refresh={refresh}
            empty={<EmptyState onCreate={openNew} />}
            onStart={onStart}
            onStop={onStop}
            onEdit={onEdit}
            onDelete={onDelete}
            onClone={onClone}
          />
        )}
      </main>
      <StatusBar
        inert={covered}
        running={running}
        total={avatars.length}
        mode={mode}
        paths={paths}
        version={version}
        downloading={downloading}
        progress={progress}
        onMode={changeMode}
        onDownload={download}
        onPick={pickBrowser}
        onClearPath={clearBrowserPath}
        onCopy={copyPath}
        onApi={() => setApiOpen(true)}
      />
      {apiOpen && <ApiDialog bridge={bridge} notify={notify} onClose={closeApi} />}
      {editor.open && (
        <Editor
          key={editor.opening}
          target={editor.target}
          draft={editor.draft}
          groups={groupNames}
          opening={editor.opening}
          plugins={plugins}
          mode={mode}
          onClose={closeEditor}
          onSave={save}
          onCheckProxy={(record) => bridge.CheckProxy(record)}
          inert={confirm !== null}
        />
      )}
      {confirm && <ConfirmDialog request={confirm} onClose={closeConfirm} />}
      <NoticeView notice={notice} onDismiss={dismissNotice} />
    </div>
  );
}
