import { memo } from "react";
import { isCompound, localDate, proxyLine } from "../derive";
import type { Avatar } from "../types";

export interface CardActions {
  onStart: (a: Avatar) => void;
  onStop: (a: Avatar) => void;
  onEdit: (a: Avatar) => void;
  onDelete: (a: Avatar) => void;
  /** Opens the editor on a copy of the avatar. */
  onClone: (a: Avatar) => void;
  /** A tick of the card's checkbox in selection mode; shift marks a range. */
  onSelect: (a: Avatar, shift: boolean) => void;
  selecting?: boolean;
}

/** A start or stop of the avatar that is in flight. */
export type CardBusy = "start" | "stop";

interface Props extends CardActions {
  avatar: Avatar;
  busy?: CardBusy;
  /** How many of the avatar's plugin IDs name an existing plugin. */
  plugins: number;
  selected?: boolean;
}

// Memoized: a refresh that brings the same record (the same object, see reuseUnchanged)
// and the same plugin count skips the card entirely.
export const AvatarCard = memo(function AvatarCard({
  avatar,
  busy,
  plugins,
  selected,
  selecting,
  onStart,
  onStop,
  onEdit,
  onDelete,
  onClone,
  onSelect,
}: Props) {
  const running = avatar.status === "running";
  const group = avatar.group ?? "";
  return (
    <div
      data-testid="avatar-card"
      data-avatar-id={avatar.id}
      className={`relative rounded-2xl bg-white p-5 shadow-sm ring-1 transition hover:-translate-y-0.5 hover:shadow-md ${
        selecting && selected ? "ring-2 ring-blue-400" : running ? "ring-emerald-200" : "ring-slate-200/70"
      }`}
    >
      {selecting && (
        <input
          type="checkbox"
          aria-label={`选择 ${avatar.name}`}
          className="absolute top-2 left-2 size-4 cursor-pointer accent-blue-600"
          checked={selected ?? false}
          // The click, not the change, carries the Shift key.
          onClick={(e) => onSelect(avatar, e.shiftKey)}
          onChange={() => {}}
        />
      )}
      <div className="flex items-start justify-between gap-2">
        <div
          className={`emoji flex size-14 shrink-0 items-center justify-center rounded-xl bg-slate-100 whitespace-nowrap ${
            isCompound(avatar.emoji) ? "text-lg" : "text-3xl"
          }`}
        >
          {avatar.emoji || "🦊"}
        </div>
        {running ? (
          <span className="inline-flex shrink-0 items-center gap-1.5 rounded-full bg-emerald-50 px-2 py-0.5 text-xs text-emerald-600">
            <span className="size-1.5 animate-pulse rounded-full bg-emerald-500" />
            运行中
          </span>
        ) : (
          <span className="inline-flex shrink-0 items-center gap-1.5 rounded-full bg-slate-100 px-2 py-0.5 text-xs text-slate-500">
            <span className="size-1.5 rounded-full bg-slate-400" />
            休眠
          </span>
        )}
      </div>
      <div className="mt-3 flex min-w-0 items-center gap-1.5">
        <span className="truncate text-sm font-semibold text-slate-800" title={avatar.name}>
          {avatar.name}
        </span>
        {group && (
          <span className="shrink-0 truncate rounded bg-blue-50 px-1.5 py-0.5 text-[11px] text-blue-600" title={`分组：${group}`} data-testid="card-group">
            {group}
          </span>
        )}
      </div>
      <div className="mt-1 truncate text-xs text-slate-400">{proxyLine(avatar, plugins)}</div>
      <div className="mt-0.5 truncate text-xs text-slate-400">
        创建于 {localDate(avatar.createdAt)}
      </div>
      <div className="mt-4 flex gap-2">
        {busy ? (
          // Whatever the refresh says meanwhile, the call in flight decides the button.
          <button
            type="button"
            disabled
            className={`${busy === "stop" ? "btn-danger" : "btn-primary"} flex-1 py-1.5 text-xs`}
          >
            {busy === "stop" ? "停止中…" : "启动中…"}
          </button>
        ) : running ? (
          <button type="button" className="btn-danger flex-1 py-1.5 text-xs" onClick={() => onStop(avatar)}>
            停止
          </button>
        ) : (
          <button type="button" className="btn-primary flex-1 py-1.5 text-xs" onClick={() => onStart(avatar)}>
            启动
          </button>
        )}
        <button type="button" className="btn-plain px-3 py-1.5 text-xs" onClick={() => onEdit(avatar)}>
          编辑
        </button>
        <button type="button" className="btn-plain px-2 py-1.5 text-xs" onClick={() => onClone(avatar)}>
          复制
        </button>
        <button
          type="button"
          title="删除"
          aria-label="删除"
          className="rounded-lg border border-slate-200 px-2.5 py-1.5 text-xs text-slate-400 transition hover:border-rose-200 hover:text-rose-500"
          onClick={() => onDelete(avatar)}
        >
          ✕
        </button>
      </div>
    </div>
  );
});
