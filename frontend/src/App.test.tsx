import { act, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { NOTICE_MS, useNotice } from "./notice";
import { avatar, deferred, fakeBridge, plugin } from "./test/fakeBridge";

function show(bridge: ReturnType<typeof fakeBridge>) {
  const user = userEvent.setup({ delay: null });
  render(<App bridge={bridge} />);
  return user;
}

const notice = () => screen.findByTestId("notice");

describe("main window", () => {
  it("shows the empty state and zero counts before any avatar exists", async () => {
    const bridge = fakeBridge();
    show(bridge);
    expect(await screen.findByText("还没有镜户")).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "镜户（0）" })).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "插件库（0）" })).toBeInTheDocument();
    expect(screen.getByText("运行中 0/0")).toBeInTheDocument();
  });

  it("shows no empty state while the first list is still on its way", async () => {
    const pending = deferred<ReturnType<typeof avatar>[]>();
    const bridge = fakeBridge({}, { ListAvatars: () => pending.promise });
    show(bridge);
    await act(async () => {});
    expect(screen.queryByText("还没有镜户")).not.toBeInTheDocument();
    await act(async () => pending.resolve([avatar("a", { name: "店铺A" })]));
    expect(await screen.findByText("店铺A")).toBeInTheDocument();
    expect(screen.queryByText("还没有镜户")).not.toBeInTheDocument();
  });

  it("draws cards: plugin count ignores unknown IDs, empty emoji shows the fox, status badge", async () => {
    const bridge = fakeBridge({
      avatars: [
        avatar("a", { name: "店铺A", emoji: "", pluginIds: ["p1", "gone", "p2"], proxyHost: "10.1.1.1", proxyPort: 8080 }),
        avatar("b", { name: "店铺B", emoji: "🐼", pluginIds: ["gone"], status: "running" }),
      ],
      plugins: [plugin("p1", "一"), plugin("p2", "二")],
    });
    show(bridge);
    const cards = await screen.findAllByTestId("avatar-card");
    expect(cards).toHaveLength(2);
    expect(within(cards[0]).getByText("代理 10.1.1.1:8080 · 2 插件")).toBeInTheDocument();
    expect(within(cards[0]).getByText("🦊")).toBeInTheDocument();
    expect(within(cards[0]).getByText("休眠")).toBeInTheDocument();
    expect(within(cards[0]).getByRole("button", { name: "启动" })).toBeInTheDocument();
    expect(within(cards[1]).getByText("无代理")).toBeInTheDocument();
    expect(within(cards[1]).getByText("运行中")).toBeInTheDocument();
    expect(within(cards[1]).getByRole("button", { name: "停止" })).toBeInTheDocument();
    expect(screen.getByText("运行中 1/2")).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "镜户（2）" })).toBeInTheDocument();
  });

  it("a card whose start or stop is in flight is busy and takes no second press, whatever the refresh says", async () => {
    const starting = deferred<null>();
    const stopping = deferred<null>();
    const born = new Date(2026, 11, 16, 9, 30).getTime() / 1000;
    const bridge = fakeBridge({ avatars: [avatar("a", { name: "店铺A", createdAt: born }), avatar("b", { name: "店铺B" })] });
    bridge.StartAvatar.mockImplementation((id: string) => (id === "a" ? starting.promise : Promise.resolve(null)));
    bridge.StopAvatar.mockReturnValueOnce(stopping.promise);
    const user = show(bridge);
    const [a, b] = await screen.findAllByTestId("avatar-card");
    expect(within(a).getByText("创建于 2026-12-16")).toBeInTheDocument();

    await user.click(within(a).getByRole("button", { name: "启动" }));
    const busy = within(a).getByRole("button", { name: "启动中…" });
    expect(busy).toBeDisabled();
    await user.click(busy);
    // A refresh (here after B's start) that already reports A as running leaves A busy.
    bridge.ListAvatars.mockResolvedValue([
      avatar("a", { name: "店铺A", createdAt: born, status: "running" }),
      avatar("b", { name: "店铺B", status: "running" }),
    ]);
    await user.click(within(b).getByRole("button", { name: "启动" }));
    await waitFor(() => expect(within(b).getByRole("button", { name: "停止" })).toBeEnabled());
    expect(within(a).getByText("运行中")).toBeInTheDocument();
    expect(within(a).getByRole("button", { name: "启动中…" })).toBeDisabled();
    expect(bridge.StartAvatar.mock.calls).toEqual([["a"], ["b"]]);

    await act(async () => starting.resolve(null));
    await user.click(await within(a).findByRole("button", { name: "停止" }));
    expect(within(a).getByRole("button", { name: "停止中…" })).toBeDisabled();
    bridge.ListAvatars.mockResolvedValue([avatar("a", { name: "店铺A", createdAt: born }), avatar("b", { name: "店铺B" })]);
    await act(async () => stopping.reject("停止失败"));
    expect(await within(a).findByRole("button", { name: "启动" })).toBeEnabled();
    expect(bridge.StopAvatar).toHaveBeenCalledTimes(1);
  });

  it("a failed start's long text shows whole, line by line, until dismissed", async () => {
    const log = "浏览器启动失败: " + "[1216/101010.123:FATAL:zygote_host_impl_linux.cc(127)] Running as root without --no-sandbox is not supported.\n".repeat(3);
    const bridge = fakeBridge({ avatars: [avatar("a")] });
    bridge.StartAvatar.mockRejectedValueOnce(log);
    const user = show(bridge);
    await user.click(await screen.findByRole("button", { name: "启动" }));
    const n = await notice();
    expect(n.textContent).toBe(log);
    expect(n).toHaveAttribute("data-error", "true");
    expect(n.querySelector(".whitespace-pre-line")).not.toBeNull();
    await user.click(screen.getByRole("button", { name: "关闭提示" }));
    expect(screen.queryByTestId("notice")).toBeNull();
  });

  it("treats a null list as empty and ignores a refresh where either list fails", async () => {
    const bridge = fakeBridge({ avatars: [avatar("a")] });
    show(bridge);
    await screen.findByTestId("avatar-card");
    bridge.ListAvatars.mockResolvedValueOnce(null);
    bridge.ListPlugins.mockRejectedValueOnce("busy");
    await userEvent.setup({ delay: null }).click(within(screen.getByTestId("avatar-card")).getByRole("button", { name: "启动" }));
    await waitFor(() => expect(bridge.ListPlugins).toHaveBeenCalledTimes(2));
    expect(screen.getByTestId("avatar-card")).toBeInTheDocument();
  });

  it("deletes only after confirmation, then notices and refreshes", async () => {
    const bridge = fakeBridge({ avatars: [avatar("a", { name: "店铺A" })] });
    const user = show(bridge);
    await user.click(await screen.findByRole("button", { name: "删除" }));
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText("删除镜户")).toBeInTheDocument();
    expect(dialog.querySelector(".whitespace-pre-line")?.textContent).toBe("确定删除「店铺A」？\n浏览器数据目录将保留，不会删除。");
    await user.click(within(dialog).getByRole("button", { name: "取消" }));
    expect(bridge.DeleteAvatar).not.toHaveBeenCalled();

    await user.click(screen.getByRole("button", { name: "删除" }));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();

    await user.click(screen.getByRole("button", { name: "删除" }));
    const refreshes = bridge.ListAvatars.mock.calls.length;
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "删除" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.DeleteAvatar).toHaveBeenCalledWith("a");
    expect((await notice()).textContent).toBe("已删除");
    await waitFor(() => expect(bridge.ListAvatars.mock.calls.length).toBeGreaterThan(refreshes));
  });

  it("a failed card action shows the core's text as an error and still refreshes", async () => {
    const bridge = fakeBridge(
      { avatars: [avatar("a")] },
      { DeleteAvatar: vi.fn(() => Promise.reject("删除镜户失败: disk I/O error")) },
    );
    bridge.StartAvatar.mockRejectedValueOnce("镜户已在运行");
    const user = show(bridge);
    await user.click(await screen.findByRole("button", { name: "启动" }));
    const n = await notice();
    expect(n.textContent).toBe("镜户已在运行");
    expect(n).toHaveAttribute("data-error", "true");
    expect(n.className).toContain("bg-rose-500");

    await user.click(screen.getByRole("button", { name: "删除" }));
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("删除镜户失败: disk I/O error"));
    expect(screen.getByTestId("avatar-card")).toBeInTheDocument();
  });

  it("auto mode with system and built-in browsers shows the system one, its short version and path", async () => {
    const bridge = fakeBridge(
      {},
      {
        DetectBrowser: vi.fn(() => Promise.resolve("/usr/bin/chromium")),
        GetBundledBrowserPath: vi.fn(() => Promise.resolve("/data/browser/chrome")),
        GetBrowserVersion: vi.fn(() => Promise.resolve("  Chromium 137.0.7151.55 \n")),
      },
    );
    show(bridge);
    const status = await screen.findByTestId("browser-status");
    await waitFor(() => expect(status.textContent).toBe("· 系统 Chrome· 137.0.7151.55"));
    expect(bridge.GetBrowserVersion).toHaveBeenLastCalledWith("/usr/bin/chromium");
    expect(screen.getByRole("button", { name: "复制浏览器路径" })).toHaveAttribute("title", "/usr/bin/chromium\n点击复制路径");
    // Built-in browser present: no download button; auto mode: file choice offered.
    expect(screen.queryByRole("button", { name: "下载内核" })).toBeNull();
    expect(screen.getByRole("button", { name: "选择文件" })).toBeInTheDocument();
  });

  it("changing the mode warns, stores it and reloads the paths; a failure keeps the new mode", async () => {
    const bridge = fakeBridge();
    const user = show(bridge);
    await waitFor(() => expect(bridge.GetBrowserPath).toHaveBeenCalledTimes(1));
    const select = screen.getByRole("combobox", { name: "浏览器模式" });
    await user.selectOptions(select, "system");
    expect((await notice()).textContent).toBe("切换内核后，已运行镜户的登录态可能受影响，建议固定使用同一内核");
    expect(bridge.SetBrowserMode).toHaveBeenCalledWith("system");
    await waitFor(() => expect(bridge.GetBrowserPath).toHaveBeenCalledTimes(2));
    expect(screen.getByText("未检测到系统浏览器")).toHaveClass("text-rose-500");
    expect(screen.queryByRole("button", { name: "下载内核" })).toBeNull();
    expect(screen.queryByRole("button", { name: "选择文件" })).toBeNull();

    bridge.SetBrowserMode.mockRejectedValueOnce("无效的浏览器模式");
    await user.selectOptions(select, "bundled");
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("无效的浏览器模式"));
    expect(select).toHaveValue("bundled");
    expect(bridge.GetBrowserPath).toHaveBeenCalledTimes(2);
    expect(screen.getByText("未下载")).toHaveClass("text-amber-600");
  });

  it("choosing 自动 raises no notice", async () => {
    const bridge = fakeBridge({}, { GetBrowserMode: vi.fn(() => Promise.resolve("system" as const)) });
    const user = show(bridge);
    const select = screen.getByRole("combobox", { name: "浏览器模式" });
    await waitFor(() => expect(select).toHaveValue("system"));
    await user.selectOptions(select, "auto");
    await waitFor(() => expect(bridge.SetBrowserMode).toHaveBeenCalledWith("auto"));
    expect(screen.queryByTestId("notice")).toBeNull();
  });

  it("download shows -1 progress as a 30% bar with 下载中…, then finishes and reloads paths", async () => {
    const done = deferred<string>();
    const bridge = fakeBridge({}, { DownloadBrowser: vi.fn(() => done.promise) });
    const user = show(bridge);
    await user.click(await screen.findByRole("button", { name: "下载内核" }));
    const progress = screen.getByTestId("download-progress");
    expect(progress.textContent).toBe("0%");
    act(() => bridge.emit("browser:download-progress", -1));
    expect(progress.textContent).toBe("下载中…");
    expect((progress.querySelector(".bg-blue-500") as HTMLElement).style.width).toBe("30%");
    expect(screen.queryByRole("button", { name: "下载内核" })).toBeNull();
    act(() => bridge.emit("browser:download-progress", 45));
    expect(progress.textContent).toBe("45%");
    const reloads = bridge.GetBundledBrowserPath.mock.calls.length;
    bridge.GetBundledBrowserPath.mockResolvedValue("/data/browser/chrome");
    await act(async () => done.resolve("/data/browser/chrome"));
    expect((await notice()).textContent).toBe("内置内核下载完成");
    expect(screen.queryByTestId("download-progress")).toBeNull();
    expect(bridge.GetBundledBrowserPath.mock.calls.length).toBeGreaterThan(reloads);
    await waitFor(() => expect(screen.getByTestId("browser-status").textContent).toBe("· 内置 Chromium"));
  });

  it("choosing a browser file sets it; a cancelled dialog does nothing", async () => {
    const bridge = fakeBridge();
    const user = show(bridge);
    await user.click(await screen.findByRole("button", { name: "选择文件" }));
    await waitFor(() => expect(bridge.PickBrowserPath).toHaveBeenCalledTimes(1));
    expect(bridge.SetBrowserPath).not.toHaveBeenCalled();
    bridge.PickBrowserPath.mockResolvedValueOnce("/opt/chrome/chrome");
    await user.click(screen.getByRole("button", { name: "选择文件" }));
    expect((await notice()).textContent).toBe("已设置浏览器路径");
    expect(bridge.SetBrowserPath).toHaveBeenCalledWith("/opt/chrome/chrome");
  });

  it("a chosen browser path can be cleared from the status bar, in auto mode only", async () => {
    const bridge = fakeBridge({}, { GetBrowserPath: vi.fn(() => Promise.resolve("/opt/chrome/chrome")) });
    const user = show(bridge);
    const status = await screen.findByTestId("browser-status");
    await waitFor(() => expect(status.textContent).toContain("手动指定"));
    bridge.SetBrowserPath.mockRejectedValueOnce("保存设置失败: disk I/O error");
    await user.click(screen.getByRole("button", { name: "清除手动路径" }));
    expect((await notice()).textContent).toBe("保存设置失败: disk I/O error");
    expect(status.textContent).toContain("手动指定");

    bridge.GetBrowserPath.mockResolvedValue("");
    await user.click(screen.getByRole("button", { name: "清除手动路径" }));
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("已清除浏览器路径"));
    expect(bridge.SetBrowserPath).toHaveBeenLastCalledWith("");
    await waitFor(() => expect(status.textContent).toBe("· 未检测到"));
    expect(screen.queryByRole("button", { name: "清除手动路径" })).toBeNull();

    bridge.GetBrowserPath.mockResolvedValue("/opt/chrome/chrome");
    await user.selectOptions(screen.getByRole("combobox", { name: "浏览器模式" }), "system");
    await waitFor(() => expect(bridge.GetBrowserPath).toHaveBeenCalledTimes(3));
    expect(screen.queryByRole("button", { name: "清除手动路径" })).toBeNull();
  });
});

describe("notices", () => {
  afterEach(() => vi.useRealTimers());

  it("an error stays past 3000 ms until dismissed or replaced; the success that replaces it lives 3000 ms", () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useNotice());
    act(() => result.current[1]("已复制浏览器路径"));
    act(() => result.current[1]("下载失败: 连接超时", true));
    act(() => vi.advanceTimersByTime(NOTICE_MS * 10));
    expect(result.current[0]).toMatchObject({ text: "下载失败: 连接超时", error: true });
    act(() => result.current[2]());
    expect(result.current[0]).toBeNull();

    act(() => result.current[1]("导入失败", true));
    act(() => result.current[1]("已导入插件「x」"));
    act(() => vi.advanceTimersByTime(NOTICE_MS));
    expect(result.current[0]).toBeNull();
  });

  it("a new notice replaces the shown one and lives its own 3000 ms", () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useNotice());
    act(() => result.current[1]("失败了", true));
    expect(result.current[0]).toMatchObject({ text: "失败了", error: true });
    act(() => vi.advanceTimersByTime(2000));
    act(() => result.current[1]("已保存"));
    expect(result.current[0]).toMatchObject({ text: "已保存", error: false });
    act(() => vi.advanceTimersByTime(NOTICE_MS - 1));
    expect(result.current[0]?.text).toBe("已保存");
    act(() => vi.advanceTimersByTime(1));
    expect(result.current[0]).toBeNull();
  });
});
