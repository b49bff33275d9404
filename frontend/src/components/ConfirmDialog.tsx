import { useEffect, useRef } from "react";
import { useEscapeClose } from "./useEscapeClose";

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmText?: string;
  danger?: boolean;
  action: () => void;
}

export function ConfirmDialog({ request, onClose }: { request: ConfirmRequest; onClose: () => void }) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => cancelRef.current?.focus(), [request]);
  useEscapeClose(onClose);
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
