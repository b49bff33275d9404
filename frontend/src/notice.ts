import { useCallback, useEffect, useRef, useState } from "react";

export interface Notice {
  text: string;
  error: boolean;
  serial: number;
}

export type Notify = (text: string, error?: boolean) => void;

export const NOTICE_MS = 3000;

/**
 * One notice at a time: a new one replaces the shown one. A success lives its own 3000 ms;
 * an error stays until dismissed or replaced, since a failed start or download can carry a
 * browser's or a server's own words, too long to read in three seconds.
 */
export function useNotice(): [Notice | null, Notify, () => void] {
  const [notice, setNotice] = useState<Notice | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const serial = useRef(0);
  const notify = useCallback<Notify>((text, error = false) => {
    clearTimeout(timer.current);
    setNotice({ text, error, serial: ++serial.current });
    if (!error) timer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  const dismiss = useCallback(() => {
    clearTimeout(timer.current);
    setNotice(null);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [notice, notify, dismiss];
}
