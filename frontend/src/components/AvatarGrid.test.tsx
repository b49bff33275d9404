import { render, screen, within } from "@testing-library/react";
import { expect, it } from "vitest";
import { avatar } from "../test/fakeBridge";
import type { Avatar } from "../types";
import { AvatarGrid } from "./AvatarGrid";

const none = () => {};
const grid = (avatars: Avatar[]) => (
  <AvatarGrid avatars={avatars} knownPluginIds={new Set()} busy={new Map()} onStart={none} onStop={none} onEdit={none} onDelete={none} onClone={none} onSelect={none} />
);
const cardOf = (name: string) => screen.getByText(name).closest<HTMLElement>("[data-testid=avatar-card]")!;

// Cards are drawn by place, so a new list puts other avatars into the same elements: the focus
// must stay with its avatar, never with the place, or Enter would act on whichever avatar moved in.
it("keeps the focus with its avatar when the list moves it, and drops it when the avatar goes", () => {
  const a = avatar("a", { name: "店铺A" });
  const b = avatar("b", { name: "店铺B" });
  const c = avatar("c", { name: "店铺C", status: "running" });
  const { rerender } = render(grid([a, b, c]));

  within(cardOf("店铺B")).getByRole("button", { name: "复制" }).focus();
  rerender(grid([b, c, a]));
  expect(document.activeElement).toBe(within(cardOf("店铺B")).getByRole("button", { name: "复制" }));

  // The first control is 启动 for B and 停止 for C: the same place among the controls counts.
  within(cardOf("店铺B")).getByRole("button", { name: "启动" }).focus();
  rerender(grid([c, b]));
  expect(document.activeElement).toBe(within(cardOf("店铺B")).getByRole("button", { name: "启动" }));

  // B leaves the list: the card that held it now shows A, which must not have the focus.
  rerender(grid([c, a]));
  expect(document.activeElement).toBe(document.body);
  // Nor does the focus come back to a later card of B.
  rerender(grid([b, a]));
  expect(document.activeElement).toBe(document.body);
});
