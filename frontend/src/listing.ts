// Which cards the grid shows and in what order: the search text, the group filter and the sort.
import type { Avatar } from "./types";

export type SortKey = "created" | "name" | "status";

/** The group filter: every avatar, those in no group, or one group by name. */
export type GroupFilter = { kind: "all" } | { kind: "none" } | { kind: "group"; name: string };

export const ALL_GROUPS: GroupFilter = { kind: "all" };

export function groupOf(a: Avatar): string {
  return a.group ?? "";
}

function searchFields(a: Avatar): string[] {
  return [a.name, a.emoji, a.proxyHost, a.ua, groupOf(a)].map((field) => (field ?? "").toLowerCase());
}

// The fields as the search reads them, lowered and joined once per record: records stay the
// same objects while unchanged (reuseUnchanged), and lowering five fields of a thousand
// avatars took a few milliseconds of every keystroke. The separator cannot be typed, so a
// query never matches across two fields.
const SEPARATOR = "\u0000";
const searchTexts = new WeakMap<Avatar, string>();

function searchText(a: Avatar): string {
  let text = searchTexts.get(a);
  if (text === undefined) {
    text = searchFields(a).join(SEPARATOR);
    searchTexts.set(a, text);
  }
  return text;
}

/** Reads the records' search texts ahead of the first keystroke, which would pay for them all. */
export function prepareSearch(list: readonly Avatar[]): void {
  for (const a of list) searchText(a);
}

/**
 * Case-insensitive containment in name, emoji, proxy host, user agent or group: the query is
 * read once, then tested against each record.
 */
export function searchFor(query: string): (a: Avatar) => boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return () => true;
  if (q.includes(SEPARATOR)) return (a) => searchFields(a).some((field) => field.includes(q));
  return (a) => searchText(a).includes(q);
}

export function matchesGroup(a: Avatar, filter: GroupFilter): boolean {
  if (filter.kind === "all") return true;
  if (filter.kind === "none") return groupOf(a) === "";
  return groupOf(a) === filter.name;
}

const collator = new Intl.Collator("zh-CN", { numeric: true, sensitivity: "base" });

/**
 * Sorted copy. "created" keeps the core's order (oldest first); the others fall back to it for
 * equal keys, so cards never swap places between two refreshes.
 */
export function sortAvatars(list: readonly Avatar[], key: SortKey): Avatar[] {
  const indexed = list.map((a, i) => ({ a, i }));
  if (key === "name") indexed.sort((x, y) => collator.compare(x.a.name, y.a.name) || x.i - y.i);
  if (key === "status") {
    const rank = (a: Avatar) => (a.status === "running" ? 0 : 1);
    indexed.sort((x, y) => rank(x.a) - rank(y.a) || x.i - y.i);
  }
  return indexed.map((x) => x.a);
}

export function visibleAvatars(list: readonly Avatar[], query: string, filter: GroupFilter, key: SortKey): Avatar[] {
  const matches = searchFor(query);
  return sortAvatars(
    list.filter((a) => matchesGroup(a, filter) && matches(a)),
    key,
  );
}

export interface GroupCount {
  name: string;
  count: number;
}

/** The groups in use, by name, with how many avatars each holds; "" counts those in none. */
export function groupCounts(list: readonly Avatar[]): { groups: GroupCount[]; ungrouped: number } {
  const counts = new Map<string, number>();
  let ungrouped = 0;
  for (const a of list) {
    const g = groupOf(a);
    if (g === "") ungrouped++;
    else counts.set(g, (counts.get(g) ?? 0) + 1);
  }
  const groups = [...counts].map(([name, count]) => ({ name, count })).sort((x, y) => collator.compare(x.name, y.name));
  return { groups, ungrouped };
}

/** A group filter whose group has emptied falls back to all, so the grid never hides everything. */
export function liveFilter(filter: GroupFilter, groups: readonly GroupCount[]): GroupFilter {
  if (filter.kind === "group" && !groups.some((g) => g.name === filter.name)) return ALL_GROUPS;
  return filter;
}
