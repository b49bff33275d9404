// Reading the avatar and plugin lists together with the core's revision: at the page's start,
// at every refresh, and at every tick that finds the revision moved.
import type { Bridge } from "./bridge";
import type { Avatar, Plugin } from "./types";

/** Both lists as read together, with the core's revision they were read at. */
export interface Lists {
  revision: number | null;
  avatars: Avatar[];
  plugins: Plugin[];
}

/** The core's revision; null from a core that cannot tell it. */
export function readRevision(bridge: Bridge): Promise<number | null> {
  return bridge.GetRevision().then(
    (r) => (typeof r === "number" ? r : null),
    () => null,
  );
}

/** Both lists, marked with the revision read just before them. */
export async function readListsAt(bridge: Bridge, revision: number | null): Promise<Lists> {
  const [avatars, plugins] = await Promise.all([bridge.ListAvatars(), bridge.ListPlugins()]);
  return { revision, avatars: avatars ?? [], plugins: plugins ?? [] };
}

/**
 * The revision first, then both lists: a write that lands in between moves the revision again,
 * so the next tick lists once more instead of missing that write.
 */
export async function readLists(bridge: Bridge): Promise<Lists> {
  return readListsAt(bridge, await readRevision(bridge));
}

/** The lists if they are read within `ms`; null when they fail or take longer. */
export function listsWithin(lists: Promise<Lists>, ms: number): Promise<Lists | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    lists.then(
      (l) => {
        clearTimeout(timer);
        resolve(l);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}
