import { useCallback, useEffect, useRef, useState } from "react";

export interface Notice {
  text: string;
  error: boolean;
  serial: number;
}

export type Notify = (text: string, error?: boolean) => void;

export const NOTICE_MS = 3000;

/** One notice at a time: a new one replaces the shown one and gets its own full 3000 ms. */
export function useNotice(): [Notice | null, Notify] {
  const [notice, setNotice] = useState<Notice | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const serial = useRef(0);
  const notify = useCallback<Notify>((text, error = false) => {
    clearTimeout(timer.current);
    setNotice({ text, error, serial: ++serial.current });
    timer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [notice, notify];
}
