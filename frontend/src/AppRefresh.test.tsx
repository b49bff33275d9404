import { act, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App, REFRESH_MS } from "./App";
import { avatar, fakeBridge } from "./test/fakeBridge";

// The periodic refresh lists only when the core's revision moved; the page's own actions list
// at once. Fake timers drive the ticks; each step lets the answers settle.
describe("periodic refresh", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const ticks = (n: number) => act(() => vi.advanceTimersByTimeAsync(n * REFRESH_MS));
  const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

  it("asks only for the revision while it stays, and lists once when it moves", async () => {
    let revision = 7;
    const bridge = fakeBridge({ avatars: [avatar("a", { name: "店铺A" })] });
    bridge.GetRevision.mockImplementation(() => Promise.resolve(revision));
    render(<App bridge={bridge} />);
    await settle();
    expect(screen.getByText("店铺A")).toBeInTheDocument();
    expect(bridge.ListAvatars).toHaveBeenCalledTimes(1);
    expect(bridge.ListPlugins).toHaveBeenCalledTimes(1);

    await ticks(4);
    expect(bridge.GetRevision.mock.calls.length).toBeGreaterThanOrEqual(5);
    expect(bridge.ListAvatars).toHaveBeenCalledTimes(1);
    expect(bridge.ListPlugins).toHaveBeenCalledTimes(1);

    // A browser ended by itself: the core moved its revision, no call of the page did.
    revision = 8;
    bridge.ListAvatars.mockResolvedValue([avatar("a", { name: "店铺A", status: "running" })]);
    await ticks(1);
    expect(bridge.ListAvatars).toHaveBeenCalledTimes(2);
    expect(within(screen.getByTestId("avatar-card")).getByText("运行中")).toBeInTheDocument();
    await ticks(2);
    expect(bridge.ListAvatars).toHaveBeenCalledTimes(2);
  });

  it("lists right after its own action, whatever the revision says", async () => {
    const bridge = fakeBridge({ avatars: [avatar("a", { name: "店铺A" })] });
    bridge.GetRevision.mockResolvedValue(3);
    render(<App bridge={bridge} />);
    await settle();
    bridge.ListAvatars.mockResolvedValue([avatar("a", { name: "店铺A", status: "running" })]);
    await act(async () => screen.getByRole("button", { name: "启动" }).click());
    await settle();
    expect(bridge.StartAvatar).toHaveBeenCalledWith("a");
    expect(bridge.ListAvatars).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("button", { name: "停止" })).toBeInTheDocument();
  });

  it("a listing that failed is tried again at the next tick; a core without a revision is listed every tick", async () => {
    const bridge = fakeBridge({ avatars: [avatar("a", { name: "店铺A" })] });
    bridge.GetRevision.mockResolvedValue(1);
    bridge.ListAvatars.mockRejectedValueOnce("数据库忙");
    render(<App bridge={bridge} />);
    await settle();
    expect(screen.queryByText("店铺A")).toBeNull();
    await ticks(1);
    expect(screen.getByText("店铺A")).toBeInTheDocument();
    expect(bridge.ListAvatars).toHaveBeenCalledTimes(2);
    await ticks(1);
    expect(bridge.ListAvatars).toHaveBeenCalledTimes(2);

    bridge.GetRevision.mockRejectedValue("未知操作: GetRevision");
    await ticks(2);
    expect(bridge.ListAvatars).toHaveBeenCalledTimes(4);
  });
  it("lists read before the page started show at once and are not read again until the revision moves", async () => {
    let revision = 3;
    const bridge = fakeBridge({ avatars: [avatar("a", { name: "店铺A" })] });
    bridge.GetRevision.mockImplementation(() => Promise.resolve(revision));
    const initial = { revision: 3, avatars: [avatar("b", { name: "先读到的" })], plugins: [] };
    render(<App bridge={bridge} initial={initial} />);
    expect(screen.getByText("先读到的")).toBeInTheDocument();
    await settle();
    await ticks(2);
    expect(bridge.ListAvatars).not.toHaveBeenCalled();
    expect(screen.getByText("先读到的")).toBeInTheDocument();

    revision = 4;
    await ticks(1);
    expect(bridge.ListAvatars).toHaveBeenCalledTimes(1);
    expect(screen.getByText("店铺A")).toBeInTheDocument();
  });
});
