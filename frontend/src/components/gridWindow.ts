import { useCallback, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";
import { afterNextPaint } from "../afterPaint";

/**
 * Renders only the rows of a CSS grid of equal-height cells that are near the viewport of its
 * scrolling ancestor; the rows above and below become padding of the same height, so the
 * scroll bar and every position stay as if all were drawn. With a thousand cards, drawing all
 * of them made each list change and each scroll frame cost far more than a frame.
 */

/** Below this many cells everything is drawn: cheap, and nothing to get wrong. */
export const WINDOW_FROM = 60;
/** Cells drawn before the first measurement: more than a tall window shows. */
export const FIRST_CELLS = 60;
/**
 * Rows drawn beyond each edge of the viewport, so a fast scroll never shows a gap. The drawn
 * rows change only once the viewport comes within KEEP_ROWS of their edge: a scroll then costs
 * one change every row or so instead of a small one on nearly every frame. Six rows made each
 * such change, and the margin that follows a new search count, mount some thirty cards in one
 * frame, which a fast scroll or the next keystroke then waited for.
 */
export const OVERSCAN_ROWS = 3;
export const KEEP_ROWS = 2;

export interface GridGeometry {
  /** The scroll position of the scrolling ancestor. */
  scrollTop: number;
  /** The height of its visible area. */
  viewport: number;
  /** Where the grid starts inside the scrolled content. */
  gridTop: number;
  /** One row's height plus the gap below it. */
  stride: number;
  columns: number;
  cells: number;
}

export interface RowRange {
  first: number;
  /** One past the last row drawn. */
  end: number;
}

/** The rows that meet the viewport, widened by the overscan and kept inside the grid. */
export function visibleRows(g: GridGeometry, overscan = OVERSCAN_ROWS): RowRange {
  const rows = Math.ceil(g.cells / g.columns);
  const top = g.scrollTop - g.gridTop;
  const first = Math.min(rows, Math.max(0, Math.floor(top / g.stride) - overscan));
  const end = Math.min(rows, Math.max(first, Math.ceil((top + g.viewport) / g.stride) + overscan));
  return { first, end };
}

/** What to draw: cells [from, to) and the padding that stands in for the rows left out. */
export interface GridSlice {
  from: number;
  to: number;
  style?: CSSProperties;
}

export type Measured =
  | { all: true }
  | {
      all: false;
      range: RowRange;
      /** The rows the viewport showed, and the count then: a new count starts from these. */
      seen: RowRange;
      cells: number;
      columns: number;
      stride: number;
    };

/** The slice of the grid to draw for the current count. */
export function sliceOf(m: Measured | null, cells: number): GridSlice {
  if (cells <= WINDOW_FROM || (m && m.all)) return { from: 0, to: cells };
  if (!m) return { from: 0, to: Math.min(cells, FIRST_CELLS) };
  // The count may have changed since the measurement; the layout effect measures again before
  // anything is painted, and until then the slice stays inside the grid.
  // A new count (a keystroke in the search) draws only the rows seen: each card mounted costs
  // its style and layout within the keystroke's frame, and the overscan follows once that frame
  // is out.
  const rows = Math.ceil(cells / m.columns);
  const range = m.cells === cells ? m.range : m.seen;
  const first = Math.min(range.first, rows);
  const end = Math.min(Math.max(range.end, first), rows);
  return {
    from: Math.min(cells, first * m.columns),
    to: Math.min(cells, end * m.columns),
    style: { paddingTop: first * m.stride, paddingBottom: (rows - end) * m.stride, overflowAnchor: "none" },
  };
}

/** A measurement carried over to a count drawn whole: the rows a viewport shows, from the top. */
export function shortGrid(m: Measured & { all: false }, cells: number): Measured {
  const shown = Math.max(1, m.seen.end - m.seen.first);
  return { ...m, cells, seen: { first: 0, end: shown } };
}

function scrollingAncestor(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

/** Whether the drawn rows still cover the viewport with some rows to spare. */
export function stillCovers(drawn: RowRange, g: GridGeometry): boolean {
  const need = visibleRows(g, KEEP_ROWS);
  return drawn.first <= need.first && drawn.end >= need.end;
}

function same(a: Measured | null, b: Measured): boolean {
  if (!a || a.all !== b.all) return false;
  if (a.all || b.all) return true;
  return (
    a.range.first === b.range.first &&
    a.range.end === b.range.end &&
    a.seen.first === b.seen.first &&
    a.seen.end === b.seen.end &&
    a.cells === b.cells &&
    a.columns === b.columns &&
    a.stride === b.stride
  );
}

/**
 * Measures the grid after every change of its count and on scroll and resize. Where nothing is
 * laid out (no height, as in tests without a layout engine) everything is drawn.
 */
export function useGridWindow(cells: number): { ref: RefObject<HTMLDivElement | null>; slice: GridSlice } {
  const ref = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState<Measured | null>(null);
  // The measurement last drawn, for the scroll handler to compare without a render.
  const prev = useRef<Measured | null>(null);
  prev.current = measured;

  const measureWith = useCallback((overscan: number, keep: boolean) => {
    const grid = ref.current;
    if (!grid) return;
    if (cells <= WINDOW_FROM) {
      // All is drawn. The count is still noted, so that the next large one starts from a
      // viewport's worth of rows at the top (where so short a grid leaves the scroll) instead
      // of from the whole drawn range of an older count: that would mount some eighty cards in
      // the frame of one keystroke.
      setMeasured((old) => (old && !old.all && old.cells !== cells ? shortGrid(old, cells) : old));
      return;
    }
    const scroller = scrollingAncestor(grid);
    const cell = grid.firstElementChild;
    const cellHeight = cell ? cell.getBoundingClientRect().height : 0;
    const viewport = scroller ? scroller.clientHeight : 0;
    let next: Measured;
    if (!scroller || !cellHeight || !viewport) {
      next = { all: true };
    } else {
      const style = getComputedStyle(grid);
      const columns = Math.max(1, style.gridTemplateColumns.split(" ").filter(Boolean).length);
      const stride = cellHeight + (parseFloat(style.rowGap) || 0);
      const gridTop = grid.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const g = { scrollTop: scroller.scrollTop, viewport, gridTop, stride, columns, cells };
      next = { all: false, range: visibleRows(g, overscan), seen: visibleRows(g, 0), cells, columns, stride };
      // Most scroll events stay inside the drawn rows and change nothing.
      const was = prev.current;
      if (keep && was && !was.all && was.cells === cells && was.columns === columns && was.stride === stride && stillCovers(was.range, g))
        return;
    }
    setMeasured((old) => (same(old, next) ? old : next));
  }, [cells]);
  const measure = useCallback(() => measureWith(OVERSCAN_ROWS, true), [measureWith]);

  // See sliceOf for a new count: measured at once without a margin, the overscan later.
  useLayoutEffect(() => {
    measureWith(0, false);
    return afterNextPaint(measure);
  }, [measureWith, measure]);

  useLayoutEffect(() => {
    const grid = ref.current;
    const scroller = grid && scrollingAncestor(grid);
    if (!grid || !scroller) return;
    scroller.addEventListener("scroll", measure, { passive: true });
    // Width decides the columns, height the rows shown.
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", measure);
      resize?.disconnect();
    };
  }, [measure]);

  return { ref, slice: sliceOf(measured, cells) };
}
