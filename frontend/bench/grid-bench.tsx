// A page for tests/e2e/page-bench.mjs, never shipped: the avatar grid of the real page inside
// the real page's layout and styles, fed a filtered list of 1,000 avatars as a search field
// would feed it. ?grid=all draws every card in the same grid instead, as the page did before
// it drew only the rows near the viewport: the baseline.
import { useMemo, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../src/index.css";
import { AvatarCard } from "../src/components/AvatarCard";
import { AvatarGrid } from "../src/components/AvatarGrid";
import { newAvatar } from "../src/derive";
import { searchFor } from "../src/listing";
import type { Avatar } from "../src/types";

const all = new URLSearchParams(location.search).get("grid") === "all";
const avatars: Avatar[] = Array.from({ length: 1000 }, (_, i) => ({
  ...newAvatar(),
  id: `id-${i}`,
  name: `店铺 ${i} 号`,
  emoji: "🦊",
  proxyType: "http",
  proxyHost: i % 2 ? "127.0.0.1" : "",
  proxyPort: 7890,
  createdAt: 1_700_000_000 + i,
}));

const none = () => {};
const known = new Set<string>();
const busy = new Map();
let setQuery: (q: string) => void = none;

function Harness() {
  const [query, set] = useState("");
  setQuery = set;
  // The page's own search.
  const shown = useMemo(() => avatars.filter(searchFor(query)), [query]);
  const actions = { onStart: none, onStop: none, onEdit: none, onDelete: none, onClone: none, onSelect: none };
  return (
    <div className="flex h-full flex-col overflow-hidden">
      <header className="h-16 shrink-0 border-b border-slate-200 bg-white" />
      <main className="scroll-area flex min-h-0 flex-1 flex-col overflow-y-auto p-6">
        {all ? (
          <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 md:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5">
            {shown.map((a) => (
              <AvatarCard key={a.id} avatar={a} plugins={0} {...actions} />
            ))}
          </div>
        ) : (
          <AvatarGrid avatars={shown} knownPluginIds={known} busy={busy} {...actions} />
        )}
      </main>
      <footer className="h-10 shrink-0 border-t border-slate-200 bg-white" />
    </div>
  );
}

declare global {
  interface Window {
    /** Applies one keystroke's query; gives the main-thread time until style and layout are done. */
    benchType(query: string): number;
  }
}

window.benchType = (query) => {
  const start = performance.now();
  flushSync(() => setQuery(query));
  // Reading a box forces the style and layout the next frame would do.
  void document.body.getBoundingClientRect().height;
  return performance.now() - start;
};

createRoot(document.getElementById("root")!).render(<Harness />);
