import { useCallback, useLayoutEffect, useRef, type FocusEvent, type RefObject } from "react";

/** The attribute of a card's outermost element that names its avatar (see AvatarCard). */
const CARD_ID_ATTRIBUTE = "data-avatar-id";

function cardOf(el: Element): HTMLElement | null {
  return el.closest<HTMLElement>(`[${CARD_ID_ATTRIBUTE}]`);
}

function controlsOf(card: HTMLElement): HTMLElement[] {
  return Array.from(card.querySelectorAll<HTMLElement>("input, button"));
}

/**
 * Keeps the focus with its avatar in a grid whose cards are keyed by their place: when another
 * avatar moves into the focused card's place (a search, a sort, a refresh), the focus moves to
 * the same control of its own avatar's card, or leaves the grid when that card is not drawn.
 * Otherwise Enter would start, stop or delete whichever avatar now sits there.
 */
export function useFocusFollowsAvatar(ref: RefObject<HTMLElement | null>) {
  const held = useRef<{ id: string; control: number } | null>(null);

  const onFocus = useCallback((e: FocusEvent<HTMLElement>) => {
    const card = cardOf(e.target);
    const id = card?.getAttribute(CARD_ID_ATTRIBUTE);
    held.current = card && id ? { id, control: controlsOf(card).indexOf(e.target) } : null;
  }, []);

  const onBlur = useCallback((e: FocusEvent<HTMLElement>) => {
    const next = e.relatedTarget;
    if (!(next instanceof Node) || !e.currentTarget.contains(next)) held.current = null;
  }, []);

  // After every render: the cards may show other avatars now.
  useLayoutEffect(() => {
    const h = held.current;
    const grid = ref.current;
    const active = document.activeElement;
    if (!h || !grid || !(active instanceof HTMLElement) || !grid.contains(active)) return;
    if (cardOf(active)?.getAttribute(CARD_ID_ATTRIBUTE) === h.id) return;
    const own = Array.from(grid.querySelectorAll<HTMLElement>(`[${CARD_ID_ATTRIBUTE}]`)).find(
      (card) => card.getAttribute(CARD_ID_ATTRIBUTE) === h.id,
    );
    const target = own ? controlsOf(own)[h.control] : undefined;
    if (target) {
      target.focus({ preventScroll: true });
    } else {
      held.current = null;
      active.blur();
    }
  });

  return { onFocus, onBlur };
}
