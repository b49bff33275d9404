import type { Notice } from "../notice";

export function NoticeView({ notice }: { notice: Notice | null }) {
  if (!notice) return null;
  return (
    <div
      role={notice.error ? "alert" : "status"}
      data-testid="notice"
      data-error={notice.error ? "true" : "false"}
      className={`fixed bottom-14 left-1/2 z-[70] max-w-[90vw] -translate-x-1/2 rounded-lg px-4 py-2 text-sm break-words text-white shadow-lg ${
        notice.error ? "bg-rose-500" : "bg-slate-800"
      }`}
    >
      {notice.text}
    </div>
  );
}
