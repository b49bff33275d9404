// The set of selected avatars in selection mode, and how clicks change it.

export interface Selection {
  ids: ReadonlySet<string>;
  /** The last card clicked without Shift: where a Shift-click range starts. */
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { ids: new Set(), anchor: null };

/**
 * A click on a card's checkbox. Without Shift it toggles the card; with Shift it sets every card
 * from the anchor to this one (in the order shown) to the state of the clicked card's new state.
 */
export function clickSelect(sel: Selection, id: string, shift: boolean, shown: readonly string[]): Selection {
  const ids = new Set(sel.ids);
  const on = !ids.has(id);
  const from = sel.anchor === null ? -1 : shown.indexOf(sel.anchor);
  const to = shown.indexOf(id);
  if (shift && from >= 0 && to >= 0) {
    const [lo, hi] = from < to ? [from, to] : [to, from];
    for (let i = lo; i <= hi; i++) {
      if (on) ids.add(shown[i]);
      else ids.delete(shown[i]);
    }
    return { ids, anchor: sel.anchor };
  }
  if (on) ids.add(id);
  else ids.delete(id);
  return { ids, anchor: id };
}

/** "全选" selects the cards shown; pressed again with all of them selected, it clears them. */
export function toggleAll(sel: Selection, shown: readonly string[]): Selection {
  const allOn = shown.length > 0 && shown.every((id) => sel.ids.has(id));
  const ids = new Set(sel.ids);
  for (const id of shown) {
    if (allOn) ids.delete(id);
    else ids.add(id);
  }
  return { ids, anchor: sel.anchor };
}

/** Drops avatars that no longer exist (deleted elsewhere); the same object when nothing went. */
export function pruneSelection(sel: Selection, existing: ReadonlySet<string>): Selection {
  let gone = false;
  for (const id of sel.ids) if (!existing.has(id)) gone = true;
  if (!gone) return sel;
  const ids = new Set([...sel.ids].filter((id) => existing.has(id)));
  return { ids, anchor: sel.anchor !== null && existing.has(sel.anchor) ? sel.anchor : null };
}

/** The selected IDs in the order shown, for actions that run one by one. */
export function selectedInOrder(sel: Selection, order: readonly string[]): string[] {
  return order.filter((id) => sel.ids.has(id));
}
