import { knownPluginCount } from "../derive";
import type { Avatar } from "../types";
import { AvatarCard, type CardActions, type CardBusy } from "./AvatarCard";

interface Props extends CardActions {
  avatars: Avatar[];
  knownPluginIds: ReadonlySet<string>;
  busy: ReadonlyMap<string, CardBusy>;
  selected?: ReadonlySet<string>;
}

export function AvatarGrid({ avatars, knownPluginIds, busy, selected, ...actions }: Props) {
  return (
    <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 md:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5">
      {avatars.map((a) => (
        <AvatarCard key={a.id} avatar={a} busy={busy.get(a.id)} plugins={knownPluginCount(a.pluginIds, knownPluginIds)} selected={selected?.has(a.id)} {...actions} />
      ))}
    </div>
  );
}
