import { knownPluginCount } from "../derive";
import type { Avatar } from "../types";
import { AvatarCard, type CardActions } from "./AvatarCard";

interface Props extends CardActions {
  avatars: Avatar[];
  knownPluginIds: ReadonlySet<string>;
}

export function AvatarGrid({ avatars, knownPluginIds, ...actions }: Props) {
  return (
    <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 md:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5">
      {avatars.map((a) => (
        <AvatarCard key={a.id} avatar={a} plugins={knownPluginCount(a.pluginIds, knownPluginIds)} {...actions} />
      ))}
    </div>
  );
}
