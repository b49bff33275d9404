import { useEffect } from "react";

/**
 * Escape closes the dialog on top. Captured, and stopped there, so the layers beneath (the
 * editor, which closes on Escape too) do not also see it.
 */
export function useEscapeClose(onClose: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
}
