import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { avatar } from "../test/fakeBridge";
import { AvatarGrid } from "./AvatarGrid";
import { FIRST_CELLS, KEEP_ROWS, shortGrid, sliceOf, stillCovers, visibleRows, WINDOW_FROM, type GridGeometry } from "./gridWindow";

// 1,000 cards in 5 columns, rows of 100 px (84 px card + 16 px gap), a 600 px viewport, the
// grid 24 px into the scrolled content.
const g: GridGeometry = { scrollTop: 0, viewport: 600, gridTop: 24, stride: 100, columns: 5, cells: 1000 };

describe("visible rows", () => {
  it.each([
    ["top of the list", {}, { first: 0, end: 9 }],
    ["inside a row", { scrollTop: 1024 + 50 }, { first: 7, end: 20 }],
    ["exactly on a row edge", { scrollTop: 1024 }, { first: 7, end: 19 }],
    ["bottom of the list", { scrollTop: 200 * 100 + 24 - 600 }, { first: 191, end: 200 }],
    ["past the end (a shrunk list)", { scrollTop: 50000 }, { first: 200, end: 200 }],
    ["one short last row", { cells: 998, scrollTop: 200 * 100 }, { first: 196, end: 200 }],
    ["viewport taller than the grid", { cells: 12, viewport: 2000 }, { first: 0, end: 3 }],
  ])("%s", (_, change, want) => {
    expect(visibleRows({ ...g, ...change }, 3)).toEqual(want);
  });
});

it("keeps the drawn rows while the viewport stays KEEP_ROWS inside them", () => {
  // The viewport shows rows 10..16 (scrollTop 1024 puts row 10 at the top, 600 px = 6 rows).
  const at = { ...g, scrollTop: 1024 };
  expect(visibleRows(at, 0)).toEqual({ first: 10, end: 16 });
  expect(stillCovers({ first: 10 - KEEP_ROWS, end: 16 + KEEP_ROWS }, at)).toBe(true);
  expect(stillCovers({ first: 0, end: 40 }, at)).toBe(true);
  expect(stillCovers({ first: 10 - KEEP_ROWS + 1, end: 30 }, at)).toBe(false);
  expect(stillCovers({ first: 0, end: 16 + KEEP_ROWS - 1 }, at)).toBe(false);
});

describe("grid slice", () => {
  const measured = (first: number, end: number, cells = 1000) => ({
    all: false as const,
    range: { first, end },
    seen: { first: first + 3, end: end - 3 },
    cells,
    columns: 5,
    stride: 100,
  });

  it("draws every cell of a short list, and all where nothing could be measured", () => {
    expect(sliceOf(null, WINDOW_FROM)).toEqual({ from: 0, to: WINDOW_FROM });
    expect(sliceOf(measured(3, 5), WINDOW_FROM)).toEqual({ from: 0, to: WINDOW_FROM });
    expect(sliceOf({ all: true }, 1000)).toEqual({ from: 0, to: 1000 });
    expect(sliceOf(null, 1000)).toEqual({ from: 0, to: FIRST_CELLS });
  });

  it("pads the rows left out so the grid keeps its full height", () => {
    const s = sliceOf(measured(7, 20), 1000);
    expect(s.from).toBe(35);
    expect(s.to).toBe(100);
    // 7 rows above, 200 - 20 below: with the 13 drawn rows, the full 200.
    expect(s.style).toMatchObject({ paddingTop: 700, paddingBottom: 18000 });
  });

  it("after a new count draws only the rows seen, inside the new list", () => {
    // Seen rows 10..17 of 1,000 cells; a keystroke leaves 500: rows 10..17, no overscan yet.
    expect(sliceOf(measured(7, 20), 500)).toMatchObject({ from: 50, to: 85, style: { paddingTop: 1000, paddingBottom: 8300 } });
    // Measured at rows 190..200, then a filter leaves 73 (15 rows): nothing past the end.
    expect(sliceOf(measured(190, 200), 73)).toMatchObject({ from: 73, to: 73, style: { paddingTop: 1500, paddingBottom: 0 } });
    expect(sliceOf(measured(10, 20), 73)).toMatchObject({ from: 65, to: 73, style: { paddingTop: 1300, paddingBottom: 0 } });
  });

  it("after a count drawn whole, the next large one starts from a viewport's rows at the top", () => {
    // Seen rows 10..17 of 1,000; a search leaves 11, drawn whole; erased again, the 1,000 come
    // back with the seven rows a viewport shows, not the old rows 7..20.
    const back = sliceOf(shortGrid(measured(7, 20), 11), 1000);
    expect(back).toMatchObject({ from: 0, to: 35, style: { paddingTop: 0, paddingBottom: 19300 } });
  });
});

it("a grid that cannot be measured (no layout) draws every card", () => {
  const avatars = Array.from({ length: 150 }, (_, i) => avatar(String(i), { name: `店铺${i}` }));
  const none = () => {};
  render(
    <div style={{ overflowY: "auto" }}>
      <AvatarGrid avatars={avatars} knownPluginIds={new Set()} busy={new Map()} onStart={none} onStop={none} onEdit={none} onDelete={none} onClone={none} onSelect={none} />
    </div>,
  );
  expect(screen.getAllByTestId("avatar-card")).toHaveLength(150);
  expect(screen.getByText("店铺149")).toBeInTheDocument();
});
