import { X } from "lucide-react";
import type { Notice } from "../notice";

export function NoticeView({ notice, onDismiss }: { notice: Notice | null; onDismiss: () => void }) {
  if (!notice) return null;
  return (
    <div
      role={notice.error ? "alert" : "status"}
      data-testid="notice"
      data-error={notice.error ? "true" : "false"}
      className={`fixed bottom-14 left-1/2 z-[70] flex max-w-[90vw] -translate-x-1/2 items-start gap-3 rounded-lg px-4 py-2 text-sm text-white shadow-lg ${
        notice.error ? "bg-rose-500" : "bg-slate-800"
      }`}
    >
      {/* An error can quote a browser's log: it keeps its line breaks, scrolls when long and can be copied. */}
      <span className={`min-w-0 break-words ${notice.error ? "max-h-[40vh] overflow-y-auto whitespace-pre-line select-text" : ""}`}>
        {notice.text}
      </span>
      {notice.error && (
        <button
          type="button"
          title="关闭"
          aria-label="关闭提示"
          className="-mr-1 shrink-0 rounded p-0.5 text-white/80 transition hover:bg-white/15 hover:text-white"
          onClick={onDismiss}
        >
          <X className="size-4" aria-hidden />
        </button>
      )}
    </div>
  );
}
