import { describe, expect, it } from "vitest";
import { EMPTY_SELECTION, clickSelect, pruneSelection, selectedInOrder, toggleAll, type Selection } from "./selection";

const shown = ["a", "b", "c", "d", "e"];
const sel = (ids: string[], anchor: string | null = null): Selection => ({ ids: new Set(ids), anchor });
const sorted = (s: Selection) => [...s.ids].sort();

describe("selection", () => {
  it.each([
    ["a click toggles on", sel([]), "b", false, ["b"], "b"],
    ["a click toggles off", sel(["b"], "b"), "b", false, [], "b"],
    ["shift selects the range from the anchor down", sel(["b"], "b"), "d", true, ["b", "c", "d"], "b"],
    ["shift selects the range upwards", sel(["d"], "d"), "a", true, ["a", "b", "c", "d"], "d"],
    ["shift on a selected card clears the range", sel(["a", "b", "c", "d"], "a"), "c", true, ["d"], "a"],
    ["shift without an anchor is a plain click", sel([]), "c", true, ["c"], "c"],
    ["shift whose anchor is hidden now is a plain click", sel(["x"], "x"), "c", true, ["c", "x"], "c"],
  ] as const)("%s", (_, start, id, shift, want, anchor) => {
    const next = clickSelect(start, id, shift, shown);
    expect(sorted(next)).toEqual(want);
    expect(next.anchor).toBe(anchor);
    // The old selection is left as it was.
    expect(start.ids).not.toBe(next.ids);
  });

  it("全选 takes the cards shown, keeps others, and clears them when all were on", () => {
    const some = toggleAll(sel(["z"]), ["a", "b"]);
    expect(sorted(some)).toEqual(["a", "b", "z"]);
    expect(sorted(toggleAll(some, ["a", "b"]))).toEqual(["z"]);
    expect(sorted(toggleAll(EMPTY_SELECTION, []))).toEqual([]);
  });

  it("forgets avatars that are gone and gives the order shown", () => {
    const s = sel(["a", "c", "gone"], "gone");
    const pruned = pruneSelection(s, new Set(shown));
    expect(sorted(pruned)).toEqual(["a", "c"]);
    expect(pruned.anchor).toBeNull();
    expect(pruneSelection(pruned, new Set(shown))).toBe(pruned);
    expect(selectedInOrder(sel(["e", "a", "hidden"]), shown)).toEqual(["a", "e"]);
  });
});
