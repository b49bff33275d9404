import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { avatar, deferred, fakeBridge } from "./test/fakeBridge";

function show(bridge: ReturnType<typeof fakeBridge>) {
  const user = userEvent.setup({ delay: null });
  render(<App bridge={bridge} />);
  return user;
}

const five = () => ["1", "2", "3", "4", "5"].map((id) => avatar(id, { name: `店铺-00${id}`, group: id === "5" ? "" : "华东" }));

describe("many avatars in the window", () => {
  it("keeps the search and the count across a refresh that brings a new avatar", async () => {
    const data = { avatars: five() };
    const bridge = fakeBridge(data);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const user = show(bridge);
      await screen.findAllByTestId("avatar-card");
      await user.type(screen.getByRole("searchbox", { name: "搜索镜户" }), "00");
      expect(screen.getByTestId("shown-count")).toHaveTextContent("显示 5 / 共 5");
      await user.clear(screen.getByRole("searchbox", { name: "搜索镜户" }));
      await user.type(screen.getByRole("searchbox", { name: "搜索镜户" }), "华东");
      expect(screen.getByTestId("shown-count")).toHaveTextContent("显示 4 / 共 5");
      data.avatars = [...data.avatars, avatar("6", { name: "新来的", group: "华东" })];
      await act(async () => vi.advanceTimersByTime(3000));
      await waitFor(() => expect(screen.getByTestId("shown-count")).toHaveTextContent("显示 5 / 共 6"));
      expect(screen.getByRole("searchbox", { name: "搜索镜户" })).toHaveValue("华东");
    } finally {
      vi.useRealTimers();
    }
  });

  it("bulk start runs at most the set number at once, shows progress and lists failures", async () => {
    const calls = new Map<string, ReturnType<typeof deferred<null>>>();
    const bridge = fakeBridge(
      { avatars: five() },
      {
        GetBulkStartParallel: () => Promise.resolve(2),
        StartAvatar: (id: string) => {
          const d = deferred<null>();
          calls.set(id, d);
          return d.promise;
        },
      },
    );
    const user = show(bridge);
    await screen.findAllByTestId("avatar-card");
    await user.click(screen.getByRole("button", { name: "多选" }));
    const bar = screen.getByTestId("bulk-bar");
    await user.click(within(bar).getByLabelText("全选"));
    expect(within(bar).getByText("已选 5 个")).toBeInTheDocument();
    await user.click(within(bar).getByRole("button", { name: "启动" }));
    await waitFor(() => expect([...calls.keys()]).toEqual(["1", "2"]));
    expect(screen.getByTestId("bulk-progress")).toHaveTextContent("启动 0/5");
    await act(async () => calls.get("2")!.reject("浏览器启动失败: 端口未就绪"));
    await waitFor(() => expect([...calls.keys()]).toEqual(["1", "2", "3"]));
    expect(screen.getByTestId("bulk-progress")).toHaveTextContent("启动 1/5");
    for (const id of ["1", "3"]) await act(async () => calls.get(id)!.resolve(null));
    await waitFor(() => expect(calls.size).toBe(5));
    await act(async () => calls.get("4")!.resolve(null));
    await act(async () => calls.get("5")!.reject("镜户已在运行"));
    const report = await screen.findByRole("dialog", { name: "启动完成：成功 3 个，失败 2 个" });
    expect(within(report).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "店铺-002: 浏览器启动失败: 端口未就绪",
      "店铺-005: 镜户已在运行",
    ]);
  });

  it("bulk delete asks once with the count, and only selected cards that are shown are acted on", async () => {
    const bridge = fakeBridge({ avatars: five() });
    const user = show(bridge);
    await screen.findAllByTestId("avatar-card");
    await user.click(screen.getByRole("button", { name: "多选" }));
    await user.click(screen.getByRole("checkbox", { name: "选择 店铺-005" }));
    // 店铺-005 is in no group: filtered out, it stays selected but is not deleted.
    await user.selectOptions(screen.getByRole("combobox", { name: "分组筛选" }), "=华东");
    await user.click(screen.getByRole("checkbox", { name: "选择 店铺-001" }));
    await user.keyboard("{Shift>}");
    await user.click(screen.getByRole("checkbox", { name: "选择 店铺-003" }));
    await user.keyboard("{/Shift}");
    const bar = screen.getByTestId("bulk-bar");
    expect(within(bar).getByText("已选 3 个")).toBeInTheDocument();
    await user.click(within(bar).getByRole("button", { name: "删除" }));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveTextContent("确定删除选中的 3 个镜户？");
    expect(bridge.DeleteAvatar).not.toHaveBeenCalled();
    await user.click(within(dialog).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(screen.getByTestId("notice")).toHaveTextContent("已删除 3 个镜户"));
    expect(bridge.DeleteAvatar.mock.calls.map((c) => c[0]).sort()).toEqual(["1", "2", "3"]);
  });

  it("复制 opens the editor on a copy that is created as a new avatar", async () => {
    const source = avatar("a", {
      name: "主号",
      group: "华东",
      proxyHost: "h",
      proxyPort: 1,
      proxyPass: "pw",
      showTitle: true,
      pluginIds: ["p"],
      status: "running",
      debugPort: 9333,
    });
    const bridge = fakeBridge({ avatars: [source] });
    const user = show(bridge);
    const [card] = await screen.findAllByTestId("avatar-card");
    await user.click(within(card).getByRole("button", { name: "复制" }));
    const panel = screen.getByRole("dialog", { name: "复制镜户" });
    expect(within(panel).getByPlaceholderText("如：店铺A主号")).toHaveValue("主号 副本");
    await user.click(within(panel).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(bridge.CreateAvatar).toHaveBeenCalledTimes(1));
    expect(bridge.UpdateAvatar).not.toHaveBeenCalled();
    expect(bridge.CreateAvatar.mock.calls[0][0]).toEqual({
      ...source,
      name: "主号 副本",
      id: "",
      userDataDir: "",
      debugPort: 0,
      status: "stopped",
      createdAt: 0,
    });
  });

  it("a paste creates nothing until confirmed and sends the good lines in one call", async () => {
    const bridge = fakeBridge({ avatars: [avatar("x", { name: "店铺-007" })] });
    const user = show(bridge);
    await screen.findAllByTestId("avatar-card");
    await user.click(screen.getByRole("button", { name: "粘贴代理" }));
    const dialog = screen.getByRole("dialog", { name: "粘贴代理批量创建" });
    expect(within(dialog).getByRole("button", { name: "创建 0 个镜户" })).toBeDisabled();
    await user.click(within(dialog).getByLabelText("代理列表"));
    await user.paste("1.1.1.1:80\nbad\nsocks5://u:p@h:9");
    expect(within(dialog).getByTestId("paste-bad")).toHaveTextContent("第 2 行");
    expect(bridge.CreateAvatars).not.toHaveBeenCalled();
    await user.click(within(dialog).getByRole("button", { name: "创建 2 个镜户" }));
    await waitFor(() => expect(bridge.CreateAvatars).toHaveBeenCalledTimes(1));
    expect(bridge.CreateAvatars.mock.calls[0][0].map((a: { name: string; proxyType: string; proxyHost: string }) => [a.name, a.proxyType, a.proxyHost])).toEqual([
      ["店铺-008", "http", "1.1.1.1"],
      ["店铺-009", "socks5", "h"],
    ]);
    expect(await screen.findByTestId("notice")).toHaveTextContent("已创建 2 个镜户");
  });
});
