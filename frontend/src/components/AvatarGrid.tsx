import { knownPluginCount } from "../derive";
import type { Avatar } from "../types";
import { AvatarCard, type CardActions, type CardBusy } from "./AvatarCard";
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
  return (
    <div
      ref={ref}
      style={slice.style}
      className="grid grid-cols-1 gap-4 sm:grid-cols-2 md:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5"
    >
      {avatars.slice(slice.from, slice.to).map((a) => (
        <AvatarCard key={a.id} avatar={a} busy={busy.get(a.id)} plugins={knownPluginCount(a.pluginIds, knownPluginIds)} selected={selected?.has(a.id)} {...actions} />
      ))}
    </div>
  );
}
