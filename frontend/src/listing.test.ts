import { describe, expect, it } from "vitest";
import { avatar } from "./test/fakeBridge";
import { groupCounts, liveFilter, sortAvatars, visibleAvatars, type GroupFilter } from "./listing";

const list = [
  avatar("1", { name: "店铺B", emoji: "🐼", proxyHost: "10.0.0.1", group: "华东", status: "running" }),
  avatar("2", { name: "Shop-a10", ua: "Mozilla/5.0 Firefox", group: "" }),
  avatar("3", { name: "shop-A9", proxyHost: "proxy.EXAMPLE.com", group: "华东" }),
  avatar("4", { name: "直播", emoji: "🚀", group: "海外", status: "running" }),
];
const ids = (l: { id: string }[]) => l.map((a) => a.id);
const all: GroupFilter = { kind: "all" };

describe("search and group filter", () => {
  it.each([
    ["", all, ["1", "2", "3", "4"]],
    ["  ", all, ["1", "2", "3", "4"]],
    ["shop", all, ["2", "3"]], // case-insensitive on the name
    ["SHOP-A", all, ["2", "3"]],
    ["example.com", all, ["3"]], // proxy host, whatever its case
    ["firefox", all, ["2"]], // user agent
    ["🚀", all, ["4"]], // emoji
    ["华东", all, ["1", "3"]], // group name
    ["店铺", all, ["1"]],
    ["nothing", all, []],
    ["b🐼", all, []], // never across two fields (name, then emoji)
    ["\u0000", all, []],
    ["", { kind: "group", name: "华东" }, ["1", "3"]],
    ["b", { kind: "group", name: "华东" }, ["1"]],
    ["", { kind: "none" }, ["2"]],
    ["直播", { kind: "none" }, []],
  ] as const)("query %j in %j", (query, filter, want) => {
    expect(ids(visibleAvatars(list, query, filter as GroupFilter, "created"))).toEqual(want);
  });

  it("searches a changed record by its new text", () => {
    const before = avatar("5", { name: "旧名" });
    expect(ids(visibleAvatars([before], "旧名", all, "created"))).toEqual(["5"]);
    const after = { ...before, name: "新名" };
    expect(ids(visibleAvatars([after], "旧名", all, "created"))).toEqual([]);
    expect(ids(visibleAvatars([after], "新名", all, "created"))).toEqual(["5"]);
  });

  it("counts the groups by name and those in none, and falls back when a group empties", () => {
    expect(groupCounts(list)).toEqual({
      groups: [
        { name: "海外", count: 1 },
        { name: "华东", count: 2 },
      ],
      ungrouped: 1,
    });
    // A record from an older core has no group key at all.
    const { group: _, ...old } = avatar("5");
    expect(groupCounts([old]).ungrouped).toBe(1);
    const filter: GroupFilter = { kind: "group", name: "华东" };
    expect(liveFilter(filter, groupCounts(list).groups)).toBe(filter);
    expect(liveFilter(filter, groupCounts([list[1]]).groups)).toEqual({ kind: "all" });
  });
});

describe("sort", () => {
  it.each([
    ["created", ["1", "2", "3", "4"]],
    // The zh-CN collation: Chinese names by their reading first, then natural order (a9 before
    // a10) whatever the case.
    ["name", ["1", "4", "3", "2"]],
    ["status", ["1", "4", "2", "3"]],
  ] as const)("by %s", (key, want) => {
    expect(ids(sortAvatars(list, key))).toEqual(want);
  });

  it("keeps the core's order among equals and never changes its input", () => {
    const same = [avatar("a", { name: "x" }), avatar("b", { name: "x" }), avatar("c", { name: "x" })];
    expect(ids(sortAvatars(same, "name"))).toEqual(["a", "b", "c"]);
    expect(ids(sortAvatars(same, "status"))).toEqual(["a", "b", "c"]);
    const input = [...list];
    sortAvatars(input, "status");
    expect(input).toEqual(list);
  });
});
