import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { apiSettings, fakeBridge } from "../test/fakeBridge";

async function openDialog(bridge: ReturnType<typeof fakeBridge>) {
  const user = userEvent.setup({ delay: null });
  render(<App bridge={bridge} />);
  await user.click(await screen.findByRole("button", { name: "自动化接口" }));
  const dialog = await screen.findByRole("dialog", { name: "自动化接口" });
  await within(dialog).findByTestId("api-key");
  return { user, dialog };
}

describe("automation API dialog", () => {
  it("opens from the status bar with the switch, address, key and port the core gives", async () => {
    const bridge = fakeBridge({}, { GetApiSettings: vi.fn(() => Promise.resolve(apiSettings({ enabled: true, port: 50001, address: "http://127.0.0.1:50001" }))) });
    const { dialog } = await openDialog(bridge);
    expect(within(dialog).getByRole("switch", { name: "启用自动化接口" })).toHaveAttribute("aria-checked", "true");
    expect(within(dialog).getByTestId("api-address")).toHaveTextContent("http://127.0.0.1:50001/api/v1");
    expect(within(dialog).getByTestId("api-key")).toHaveTextContent("a".repeat(64));
    expect(within(dialog).getByLabelText("端口")).toHaveValue("50001");
  });

  it("switches on, makes a new key and copies it", async () => {
    const bridge = fakeBridge();
    const { user, dialog } = await openDialog(bridge);
    const toggle = within(dialog).getByRole("switch", { name: "启用自动化接口" });
    expect(toggle).toHaveAttribute("aria-checked", "false");
    await user.click(toggle);
    expect(bridge.SetApiEnabled).toHaveBeenCalledWith(true);
    await waitFor(() => expect(toggle).toHaveAttribute("aria-checked", "true"));

    await user.click(within(dialog).getByRole("button", { name: "新密钥" }));
    expect(bridge.NewApiKey).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(within(dialog).getByTestId("api-key")).toHaveTextContent("f".repeat(64)));

    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await user.click(within(dialog).getByRole("button", { name: "复制密钥" }));
    expect(writeText).toHaveBeenCalledWith("f".repeat(64));
    expect(await screen.findByTestId("notice")).toHaveTextContent("已复制接口密钥");
  });

  it("checks the port before asking the core, and shows the core's refusal in the dialog", async () => {
    const bridge = fakeBridge({}, { SetApiPort: vi.fn(() => Promise.reject("端口 50002 已被其他程序占用，请换一个端口")) });
    const { user, dialog } = await openDialog(bridge);
    const port = within(dialog).getByLabelText("端口");
    await user.clear(port);
    await user.type(port, "80");
    await user.click(within(dialog).getByRole("button", { name: "应用" }));
    expect(within(dialog).getByTestId("api-error")).toHaveTextContent("端口应在 1024 到 65535 之间");
    expect(bridge.SetApiPort).not.toHaveBeenCalled();

    await user.clear(port);
    await user.type(port, "50002{Enter}");
    expect(bridge.SetApiPort).toHaveBeenCalledWith(50002);
    expect(await within(dialog).findByTestId("api-error")).toHaveTextContent("端口 50002 已被其他程序占用，请换一个端口");
    // The address still names the port that serves.
    expect(within(dialog).getByTestId("api-address")).toHaveTextContent("http://127.0.0.1:47325/api/v1");
  });

  it("shows why an enabled API does not serve, and closes with Escape", async () => {
    const bridge = fakeBridge({}, { GetApiSettings: vi.fn(() => Promise.resolve(apiSettings({ enabled: true, error: "端口 47325 已被其他程序占用，请换一个端口" }))) });
    const { user, dialog } = await openDialog(bridge);
    expect(within(dialog).getByTestId("api-error")).toHaveTextContent("端口 47325 已被其他程序占用");
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "自动化接口" })).not.toBeInTheDocument());
  });
});
