import type { ReactNode } from "react";
import { useEscapeClose } from "./useEscapeClose";

/** A centred box over a backdrop, for the dialogs of the avatar toolbar. Escape closes it. */
export function Modal({ title, onClose, children, wide }: { title: string; onClose: () => void; children: ReactNode; wide?: boolean }) {
  useEscapeClose(onClose);
  return (
    <div className="fixed inset-0 z-[55] flex items-center justify-center bg-slate-900/30" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={title} className={`${wide ? "w-[32rem]" : "w-80"} max-h-[90vh] overflow-y-auto rounded-xl bg-white p-5 shadow-xl`}>
        <div className="text-sm font-semibold text-slate-800">{title}</div>
        {children}
      </div>
    </div>
  );
}
