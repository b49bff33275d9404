import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { newAvatar } from "./derive";
import { avatar, deferred, fakeBridge, plugin } from "./test/fakeBridge";
import type { Avatar } from "./types";

async function openNew(bridge: ReturnType<typeof fakeBridge>) {
  const user = userEvent.setup({ delay: null });
  render(<App bridge={bridge} />);
  await user.click(await screen.findByRole("button", { name: "创建第一个镜户" }));
  return { user, panel: screen.getByRole("dialog") };
}

describe("avatar editor", () => {
  it("creates with the defaults, the untrimmed name, cleaned start-up lines and the tick order", async () => {
    const bridge = fakeBridge({ plugins: [plugin("A", "插件A"), plugin("B", "插件B")] });
    const { user, panel } = await openNew(bridge);
    expect(within(panel).getByRole("heading").textContent).toBe("新建镜户");
    const name = within(panel).getByPlaceholderText("如：店铺A主号");
    expect(name).toHaveFocus();
    expect(within(panel).getByText("已导入 2 个")).toBeInTheDocument();

    const save = within(panel).getByRole("button", { name: "保存" });
    await user.type(name, "   ");
    expect(save).toBeDisabled();
    await user.type(name, "店A ");
    expect(save).toBeEnabled();

    await user.type(within(panel).getByRole("textbox", { name: /默认网址/ }), " a {enter}{enter}b");
    for (const p of ["插件A", "插件B", "插件A", "插件A"]) {
      await user.click(within(panel).getByText(p));
    }
    await user.click(save);

    expect(bridge.CreateAvatar).toHaveBeenCalledTimes(1);
    const sent = bridge.CreateAvatar.mock.calls[0][0] as Avatar;
    expect(sent).toEqual({ ...newAvatar(), name: "   店A ", startupUrls: ["a", "b"], pluginIds: ["B", "A"] });
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("镜户已创建"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("edits an existing avatar, keeps unknown plugin IDs and stays open with the input when the core refuses", async () => {
    const target = avatar("a", {
      name: "旧名",
      startupUrls: ["https://x.test", "https://y.test"],
      pluginIds: ["gone"],
      debugPort: 23456,
      status: "running",
    });
    const bridge = fakeBridge({ avatars: [target], plugins: [plugin("P", "插件P")] });
    bridge.UpdateAvatar.mockRejectedValueOnce("镜户不存在");
    const user = userEvent.setup({ delay: null });
    render(<App bridge={bridge} />);
    await user.click(await screen.findByRole("button", { name: "编辑" }));
    const panel = screen.getByRole("dialog");
    expect(within(panel).getByRole("heading").textContent).toBe("编辑镜户 · 旧名");
    expect(within(panel).getByRole("textbox", { name: /默认网址/ })).toHaveValue("https://x.test\nhttps://y.test");

    const name = within(panel).getByPlaceholderText("如：店铺A主号");
    await user.clear(name);
    await user.type(name, "新名");
    expect(within(panel).getByRole("heading").textContent).toBe("编辑镜户 · 旧名");
    await user.click(within(panel).getByText("插件P"));
    await user.click(within(panel).getByRole("button", { name: "保存" }));

    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("镜户不存在"));
    expect(screen.getByTestId("notice")).toHaveAttribute("data-error", "true");
    expect(bridge.UpdateAvatar).toHaveBeenCalledWith({ ...target, name: "新名", pluginIds: ["gone", "P"] });
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(name).toHaveValue("新名");
    expect(within(panel).getByRole("button", { name: "保存" })).toBeEnabled();

    await user.click(within(panel).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("已保存"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("advanced settings: proxy choices, port 0 as empty, 不使用代理 sends no proxy, the live title preview and the data box", async () => {
    const bridge = fakeBridge();
    const { user, panel } = await openNew(bridge);
    const toggle = within(panel).getByRole("button", { name: /高级设置/ });
    expect(within(panel).queryByText("主机")).toBeNull();
    await user.click(toggle);
    expect(toggle).toHaveAttribute("aria-expanded", "true");

    const type = within(panel).getByRole("combobox", { name: "类型" });
    expect([...(type as HTMLSelectElement).options].map((o) => [o.text, o.value])).toEqual([
      ["HTTP", "http"],
      ["SOCKS5", "socks5"],
      ["不使用代理", ""],
    ]);
    const port = within(panel).getByPlaceholderText("7890");
    expect(port).toHaveValue(null);
    await user.type(port, "1080");
    await user.clear(port);
    expect(port).toHaveValue(null);
    const host = within(panel).getByPlaceholderText("127.0.0.1");
    await user.type(host, "10.0.0.2");
    await user.type(port, "1080");
    await user.type(within(panel).getByRole("textbox", { name: "用户名（可选）" }), "u");

    expect(within(panel).queryByText("已保存的密码无法解密，请重新输入")).toBeNull();
    // Switching the proxy off empties and locks its fields; switching back brings them back.
    await user.selectOptions(type, "");
    for (const field of [host, port, within(panel).getByRole("textbox", { name: "用户名（可选）" })]) {
      expect(field).toBeDisabled();
      expect(field).toHaveValue(field === port ? null : "");
    }
    await user.selectOptions(type, "socks5");
    expect(host).toHaveValue("10.0.0.2");
    expect(port).toHaveValue(1080);
    await user.selectOptions(type, "");

    const preview = within(panel).getByTestId("title-preview");
    expect(preview.textContent).toBe("开启后浏览器窗口标题固定为「🦊 镜户名」， 同时开多个同网站镜户时更易区分");
    await user.type(within(panel).getByPlaceholderText("如：店铺A主号"), "主号");
    expect(preview.textContent).toBe("开启后浏览器窗口标题固定为「🦊 主号」， 同时开多个同网站镜户时更易区分");
    expect(within(panel).getByText("创建后自动生成")).toBeInTheDocument();

    await user.click(within(panel).getByRole("button", { name: "保存" }));
    expect(bridge.CreateAvatar.mock.calls[0][0]).toMatchObject({ proxyType: "", proxyHost: "", proxyPort: 0, proxyUser: "", proxyPass: "" });
  });

  it("a stored password the core cannot decrypt: hint, kept when left empty, replaced when typed", async () => {
    const target = avatar("a", { proxyHost: "10.0.0.3", proxyPort: 3128, proxyUser: "u", proxyPasswordUnreadable: true });
    const bridge = fakeBridge({ avatars: [target] });
    const user = userEvent.setup({ delay: null });
    render(<App bridge={bridge} />);
    await user.click(await screen.findByRole("button", { name: "编辑" }));
    const panel = screen.getByRole("dialog");
    await user.click(within(panel).getByRole("button", { name: /高级设置/ }));
    const hint = "已保存的密码无法解密，请重新输入";
    expect(within(panel).getByText(hint)).toBeInTheDocument();
    await user.click(within(panel).getByRole("button", { name: "保存" }));
    const { proxyPasswordUnreadable: _, ...stored } = target;
    await waitFor(() => expect(bridge.UpdateAvatar).toHaveBeenCalledWith({ ...stored, proxyPass: "" }));
    expect(bridge.UpdateAvatar.mock.calls[0][0]).not.toHaveProperty("proxyPasswordUnreadable");

    await user.click(await screen.findByRole("button", { name: "编辑" }));
    const again = screen.getByRole("dialog");
    await user.click(within(again).getByRole("button", { name: /高级设置/ }));
    const password = again.querySelector('input[type="password"]') as HTMLInputElement;
    await user.type(password, "新密码");
    expect(within(again).queryByText(hint)).toBeNull();
    await user.click(within(again).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(bridge.UpdateAvatar).toHaveBeenLastCalledWith({ ...stored, proxyPass: "新密码" }));
  });

  it("emoji palette: picking closes it, typing sets the whole text, also empty; outside click closes", async () => {
    const bridge = fakeBridge();
    const { user, panel } = await openNew(bridge);
    const button = within(panel).getByRole("button", { name: "头像" });
    await user.click(button);
    const palette = screen.getByTestId("emoji-palette");
    expect(within(palette).getAllByRole("button")).toHaveLength(40);
    await user.click(within(palette).getByRole("button", { name: "🧑💻" }));
    expect(screen.queryByTestId("emoji-palette")).toBeNull();
    expect(button.textContent).toBe("🧑💻");

    await user.click(button);
    const field = within(screen.getByTestId("emoji-palette")).getByRole("textbox");
    expect(field).toHaveAttribute("maxLength", "4");
    await user.clear(field);
    expect(screen.getByTestId("emoji-palette")).toBeInTheDocument();
    await user.type(within(panel).getByPlaceholderText("如：店铺A主号"), "x");
    expect(screen.queryByTestId("emoji-palette")).toBeNull();
    await user.click(within(panel).getByRole("button", { name: "保存" }));
    expect(bridge.CreateAvatar.mock.calls[0][0]).toMatchObject({ emoji: "" });
  });

  it("mode note follows the browser mode; an empty plugin list shows its line and no count", async () => {
    const bridge = fakeBridge({}, { GetBrowserMode: vi.fn(() => Promise.resolve("system" as const)) });
    const { panel } = await openNew(bridge);
    await waitFor(() => expect(within(panel).getByTestId("mode-note").textContent).toMatch(/^⚠️ 当前内核模式为「系统 Chrome」/));
    expect(within(panel).getByTestId("mode-note")).toHaveClass("bg-amber-50", "text-amber-700");
    expect(within(panel).getByText("尚未导入插件，请到「插件库」导入 zip 扩展包")).toBeInTheDocument();
    expect(within(panel).queryByText(/已导入/)).toBeNull();
  });

  it("Escape, ✕, 取消 and the backdrop close without saving; reopening starts afresh", async () => {
    const bridge = fakeBridge();
    const { user } = await openNew(bridge);
    await user.type(screen.getByPlaceholderText("如：店铺A主号"), "草稿");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    for (const close of [
      () => user.click(screen.getByRole("button", { name: "关闭" })),
      () => user.click(screen.getByRole("button", { name: "取消" })),
      () => user.click(screen.getByTestId("editor-backdrop")),
    ]) {
      await user.click(screen.getByRole("button", { name: "创建第一个镜户" }));
      expect(screen.getByPlaceholderText("如：店铺A主号")).toHaveValue("");
      await close();
      expect(screen.queryByRole("dialog")).toBeNull();
    }
    expect(bridge.CreateAvatar).not.toHaveBeenCalled();
  });

  it("a save that outlives its closed editor still notices and does not reopen it", async () => {
    const answer = deferred<Avatar>();
    const bridge = fakeBridge({}, { CreateAvatar: vi.fn(() => answer.promise) });
    const { user, panel } = await openNew(bridge);
    await user.type(within(panel).getByPlaceholderText("如：店铺A主号"), "慢");
    await user.click(within(panel).getByRole("button", { name: "保存" }));
    expect(within(panel).getByRole("button", { name: "保存中…" })).toBeDisabled();
    await user.click(within(panel).getByRole("button", { name: "取消" }));
    answer.reject("名称过长");
    await waitFor(() => expect(screen.getByTestId("notice").textContent).toBe("名称过长"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows and changes the group, offering the groups in use, and sends it trimmed", async () => {
    const bridge = fakeBridge({ avatars: [avatar("a", { name: "甲", group: "华东" }), avatar("b", { name: "乙", group: "海外" })] });
    const user = userEvent.setup({ delay: null });
    render(<App bridge={bridge} />);
    const [card] = await screen.findAllByTestId("avatar-card");
    expect(within(card).getByTestId("card-group")).toHaveTextContent("华东");
    await user.click(within(card).getByRole("button", { name: "编辑" }));
    const panel = screen.getByRole("dialog");
    const group = within(panel).getByRole("combobox", { name: "分组" });
    expect(group).toHaveValue("华东");
    const offered = [...panel.querySelectorAll("#editor-groups option")].map((o) => o.getAttribute("value"));
    expect(offered.sort()).toEqual(["华东", "海外"].sort());
    await user.clear(group);
    await user.type(group, "  华南 ");
    await user.click(within(panel).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(bridge.UpdateAvatar).toHaveBeenCalledTimes(1));
    expect((bridge.UpdateAvatar.mock.calls[0][0] as Avatar).group).toBe("华南");
  });
});
