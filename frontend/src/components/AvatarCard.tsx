import { memo } from "react";
import { isCompound, localDate, proxyLine } from "../derive";
import type { Avatar } from "../types";

export interface CardActions {
  onStart: (a: Avatar) => void;
  onStop: (a: Avatar) => void;
  onEdit: (a: Avatar) => void;
  onDelete: (a: Avatar) => void;
}

/** A start or stop of the avatar that is in flight. */
export type CardBusy = "start" | "stop";

interface Props extends CardActions {
  avatar: Avatar;
  busy?: CardBusy;
  /** How many of the avatar's plugin IDs name an existing plugin. */
  plugins: number;
}

// Memoized: a refresh that brings the same record (the same object, see reuseUnchanged)
// and the same plugin count skips the card entirely.
export const AvatarCard = memo(function AvatarCard({ avatar, busy, plugins, onStart, onStop, onEdit, onDelete }: Props) {
  const running = avatar.status === "running";
  return (
    <div
      data-testid="avatar-card"
      className={`rounded-2xl bg-white p-5 shadow-sm ring-1 transition hover:-translate-y-0.5 hover:shadow-md ${
        running ? "ring-emerald-200" : "ring-slate-200/70"
      }`}
    >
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
      <div className="mt-3 truncate text-sm font-semibold text-slate-800" title={avatar.name}>
        {avatar.name}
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
