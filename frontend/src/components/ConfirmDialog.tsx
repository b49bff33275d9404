import { useEffect, useRef } from "react";

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmText?: string;
  danger?: boolean;
  action: () => void;
}

export function ConfirmDialog({ request, onClose }: { request: ConfirmRequest; onClose: () => void }) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancelRef.current?.focus();
    // Captured before the editor's own Escape handling: the dialog is the top layer.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [request, onClose]);
  const confirm = () => {
    onClose();
    request.action();
  };
  return (
    <div
      className="fixed inset-0 z-[60] flex items-center justify-center bg-slate-900/30"
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div role="alertdialog" aria-modal="true" aria-labelledby="confirm-title" className="w-80 rounded-xl bg-white p-5 shadow-xl">
        <div id="confirm-title" className="text-sm font-semibold text-slate-800">
          {request.title}
        </div>
        <div className="mt-2 text-xs break-words whitespace-pre-line text-slate-500">{request.message}</div>
        <div className="mt-5 flex justify-end gap-2">
          <button ref={cancelRef} type="button" className="btn-plain px-3 py-1.5 text-xs" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className={`${request.danger ? "btn-danger" : "btn-primary"} px-3 py-1.5 text-xs`}
            onClick={confirm}
          >
            {request.confirmText || "确认"}
          </button>
        </div>
      </div>
    </div>
  );
}
