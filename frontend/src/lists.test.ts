import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listsWithin, readLists } from "./lists";
import { avatar, deferred, fakeBridge } from "./test/fakeBridge";

describe("lists read before the page starts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("give the revision and both lists; a core without a revision or lists gives null and empty", async () => {
    const bridge = fakeBridge({ avatars: [avatar("a")] });
    bridge.GetRevision.mockResolvedValue(9);
    expect(await readLists(bridge)).toMatchObject({ revision: 9, avatars: [{ id: "a" }], plugins: [] });

    bridge.GetRevision.mockRejectedValue(new Error("未知操作: GetRevision"));
    bridge.ListAvatars.mockResolvedValue(null);
    expect(await readLists(bridge)).toEqual({ revision: null, avatars: [], plugins: [] });
  });

  it("count only when they come within the wait, and not at all when reading them fails", async () => {
    const lists = { revision: 1, avatars: [], plugins: [] };
    await expect(listsWithin(Promise.resolve(lists), 250)).resolves.toBe(lists);
    await expect(listsWithin(Promise.reject(new Error("x")), 250)).resolves.toBeNull();

    const late = deferred<typeof lists>();
    const waited = listsWithin(late.promise, 250);
    await vi.advanceTimersByTimeAsync(250);
    late.resolve(lists);
    await expect(waited).resolves.toBeNull();
  });
});
