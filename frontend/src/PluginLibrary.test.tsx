import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { deferred, fakeBridge, plugin } from "./test/fakeBridge";
import type { Plugin } from "./types";

async function openLibrary(bridge: ReturnType<typeof fakeBridge>) {
  const user = userEvent.setup({ delay: null });
  render(<App bridge={bridge} />);
  await user.click(screen.getByRole("tab", { name: /插件库/ }));
  return user;
}

describe("plugin library", () => {
  it("lists plugins with version badge, description or （无描述）, date or '-', icon or tile", async () => {
    const icon = "data:image/png;base64,AAAA";
    const t = new Date(2025, 2, 7, 9).getTime() / 1000;
    const bridge = fakeBridge({
      plugins: [
        plugin("p1", "翻译助手", { version: "2.1.0", description: "划词翻译", iconBase64: icon, createdAt: t }),
        plugin("p2", "无名", { version: "0.1", createdAt: 0 }),
      ],
    });
    await openLibrary(bridge);
    expect(await screen.findByText("已导入（2）")).toBeInTheDocument();
    const [first, second] = screen.getAllByTestId("plugin-row");
    expect(within(first).getByText("v2.1.0")).toBeInTheDocument();
    expect(within(first).getByText("划词翻译 · 2025-03-07 导入")).toBeInTheDocument();
    expect(first.querySelector("img")).toHaveAttribute("src", icon);
    expect(within(second).getByText("（无描述） · - 导入")).toBeInTheDocument();
    expect(second.querySelector("img")).toBeNull();
    expect(second.querySelector("svg")).not.toBeNull();
  });

  it("shows the empty box with a zero count", async () => {
    await openLibrary(fakeBridge());
    expect(screen.getByText("已导入（0）")).toBeInTheDocument();
    expect(screen.getByText("还没有插件，先导入一个试试")).toBeInTheDocument();
  });

  it("zip import: a cancelled dialog does nothing; a chosen file imports, notices and refreshes", async () => {
    const bridge = fakeBridge();
    const user = await openLibrary(bridge);
    const button = screen.getByRole("button", { name: "选择 zip 文件" });
    await user.click(button);
    await waitFor(() => expect(bridge.PickZip).toHaveBeenCalledTimes(1));
    expect(bridge.ImportPlugin).not.toHaveBeenCalled();
    expect(screen.queryByTestId("notice")).toBeNull();

    const answer = deferred<Plugin>();
    bridge.PickZip.mockResolvedValueOnce("/home/u/ext.zip");
    bridge.ImportPlugin.mockReturnValueOnce(answer.promise);
    await user.click(button);
    await waitFor(() => expect(screen.getByRole("button", { name: "导入中…" })).toBeDisabled());
    expect(bridge.ImportPlugin).toHaveBeenCalledWith("/home/u/ext.zip");
    const refreshes = bridge.ListPlugins.mock.calls.length;
    answer.resolve(plugin("x", "广告拦截"));
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("已导入插件「广告拦截」"));
    expect(screen.getByRole("button", { name: "选择 zip 文件" })).toBeEnabled();
    expect(bridge.ListPlugins.mock.calls.length).toBeGreaterThan(refreshes);

    bridge.PickZip.mockResolvedValueOnce("/home/u/bad.zip");
    bridge.ImportPlugin.mockRejectedValueOnce("manifest.json 缺失");
    await user.click(button);
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("manifest.json 缺失"));
  });

  it("link import: trims, ignores blank text and a second Enter, empties the field on success only", async () => {
    const answer = deferred<Plugin>();
    const bridge = fakeBridge({}, { ImportPluginFromURL: vi.fn(() => answer.promise) });
    const user = await openLibrary(bridge);
    const field = screen.getByRole("textbox", { name: "下载链接" });
    const button = screen.getByRole("button", { name: "下载导入" });

    await user.type(field, "   {enter}");
    expect(button).toBeDisabled();
    expect(bridge.ImportPluginFromURL).not.toHaveBeenCalled();

    await user.clear(field);
    await user.type(field, "  http://127.0.0.1:8/ext.zip  {enter}{enter}");
    expect(bridge.ImportPluginFromURL).toHaveBeenCalledTimes(1);
    expect(bridge.ImportPluginFromURL).toHaveBeenCalledWith("http://127.0.0.1:8/ext.zip");
    expect(screen.getByRole("button", { name: "下载中…" })).toBeDisabled();
    answer.resolve(plugin("x", "链接插件"));
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("已导入插件「链接插件」"));
    expect(field).toHaveValue("");

    bridge.ImportPluginFromURL.mockRejectedValueOnce("下载插件失败: HTTP 404");
    await user.type(field, "http://127.0.0.1:8/missing.zip");
    await user.click(button);
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("下载插件失败: HTTP 404"));
    expect(field).toHaveValue("http://127.0.0.1:8/missing.zip");
  });

  it("leaving the tab resets the link field", async () => {
    const user = await openLibrary(fakeBridge());
    await user.type(screen.getByRole("textbox", { name: "下载链接" }), "http://x/e.zip");
    await user.click(screen.getByRole("tab", { name: /镜户/ }));
    await user.click(screen.getByRole("tab", { name: /插件库/ }));
    expect(screen.getByRole("textbox", { name: "下载链接" })).toHaveValue("");
  });

  it("deletes after confirmation with the plugin's name", async () => {
    const bridge = fakeBridge({ plugins: [plugin("p1", "翻译助手")] });
    const user = await openLibrary(bridge);
    await user.click(within(await screen.findByTestId("plugin-row")).getByRole("button", { name: "删除" }));
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText("删除插件")).toBeInTheDocument();
    expect(within(dialog).getByText("确定删除插件「翻译助手」？镜户将无法再加载它。")).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "删除" }));
    expect(bridge.DeletePlugin).toHaveBeenCalledWith("p1");
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("已删除插件"));
  });
});
