import { knownPluginCount } from "../derive";
import type { Avatar } from "../types";
import { AvatarCard, type CardActions, type CardBusy } from "./AvatarCard";
import { useFocusFollowsAvatar } from "./focusFollow";
import { useGridWindow } from "./gridWindow";

interface Props extends CardActions {
  avatars: Avatar[];
  knownPluginIds: ReadonlySet<string>;
  busy: ReadonlyMap<string, CardBusy>;
  selected?: ReadonlySet<string>;
}

export function AvatarGrid({ avatars, knownPluginIds, busy, selected, ...actions }: Props) {
  // Only the cards near the viewport are drawn; the rest of the grid is padding.
  const { ref, slice } = useGridWindow(avatars.length);
  const focus = useFocusFollowsAvatar(ref);
  return (
    <div
      ref={ref}
      {...focus}
      style={slice.style}
      className="grid grid-cols-1 gap-4 sm:grid-cols-2 md:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5"
    >
      {/* Keyed by place: a keystroke in the search then rewrites the texts of the cards on
          screen instead of replacing every one of them, a fraction of the cost. */}
      {avatars.slice(slice.from, slice.to).map((a, i) => (
        <AvatarCard key={slice.from + i} avatar={a} busy={busy.get(a.id)} plugins={knownPluginCount(a.pluginIds, knownPluginIds)} selected={selected?.has(a.id)} {...actions} />
      ))}
    </div>
  );
}
