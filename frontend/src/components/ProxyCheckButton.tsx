import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { errorText } from "../bridge";
import { canCheckProxy, checkText, proxyKey } from "../proxyCheck";
import type { Avatar, ProxyCheck } from "../types";

type State = { kind: "idle" } | { kind: "running" } | { kind: "ok"; text: string } | { kind: "failed"; text: string };

interface Props {
  /** The proxy as the editor holds it now, saved or not. */
  record: Avatar;
  check: (record: Avatar) => Promise<ProxyCheck>;
}

/** "检测代理" beside the proxy fields: a spinner while it runs, then the exit IP or the error. */
export function ProxyCheckButton({ record, check }: Props) {
  const [state, setState] = useState<State>({ kind: "idle" });
  const key = proxyKey(record);
  const asked = useRef(0);
  // An answer about other proxy settings than those now in the form is no answer.
  useEffect(() => {
    asked.current += 1;
    setState({ kind: "idle" });
  }, [key]);
  useEffect(
    () => () => {
      asked.current += 1;
    },
    [],
  );

  const run = () => {
    const ticket = ++asked.current;
    setState({ kind: "running" });
    check(record).then(
      (found) => ticket === asked.current && setState({ kind: "ok", text: checkText(found) }),
      (reason) => ticket === asked.current && setState({ kind: "failed", text: errorText(reason) }),
    );
  };

  const running = state.kind === "running";
  return (
    <div className="col-span-2 flex min-h-8 items-center gap-3">
      <button
        type="button"
        className="flex shrink-0 items-center gap-1.5 rounded-lg bg-white px-3 py-1.5 text-xs font-medium text-slate-600 shadow-sm ring-1 ring-slate-200 transition hover:text-blue-600 hover:ring-blue-200 disabled:cursor-not-allowed disabled:opacity-60"
        disabled={running || !canCheckProxy(record)}
        onClick={run}
      >
        {running && <Loader2 className="size-3.5 animate-spin" role="status" aria-label="检测中" />}
        检测代理
      </button>
      <span
        data-testid="proxy-check-result"
        className={`min-w-0 text-xs break-words ${state.kind === "failed" ? "text-red-600" : "text-emerald-700"}`}
      >
        {state.kind === "ok" || state.kind === "failed" ? state.text : ""}
      </span>
    </div>
  );
}
