import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { App } from "./App";
import { canCheckProxy, checkText } from "./proxyCheck";
import { avatar, deferred, fakeBridge } from "./test/fakeBridge";
import type { Avatar, ProxyCheck } from "./types";

async function openEditorOn(bridge: ReturnType<typeof fakeBridge>) {
  const user = userEvent.setup({ delay: null });
  render(<App bridge={bridge} />);
  await user.click(await screen.findByRole("button", { name: "编辑" }));
  const panel = screen.getByRole("dialog");
  await user.click(within(panel).getByRole("button", { name: /高级设置/ }));
  return { user, panel };
}

describe("proxy check in the editor", () => {
  it("checks the unsaved proxy, spins while it runs and shows the exit IP or the error", async () => {
    const target = avatar("a", { proxyType: "socks5", proxyHost: "proxy.test", proxyPort: 1080, proxyUser: "u", proxyPass: "old" });
    const bridge = fakeBridge({ avatars: [target] });
    const first = deferred<ProxyCheck>();
    const second = deferred<ProxyCheck>();
    bridge.CheckProxy.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { user, panel } = await openEditorOn(bridge);

    const password = panel.querySelector('input[type="password"]') as HTMLInputElement;
    await user.clear(password);
    await user.type(password, "typed");
    const button = within(panel).getByRole("button", { name: /检测代理/ });
    await user.click(button);
    expect(within(panel).getByRole("status", { name: "检测中" })).toBeInTheDocument();
    expect(button).toBeDisabled();
    const sent = bridge.CheckProxy.mock.calls[0][0] as Avatar;
    expect(sent).toMatchObject({ id: "a", proxyType: "socks5", proxyHost: "proxy.test", proxyPort: 1080, proxyUser: "u", proxyPass: "typed" });
    expect(bridge.UpdateAvatar).not.toHaveBeenCalled();

    first.resolve({ ip: "203.0.113.5", latencyMs: 182.4 });
    await waitFor(() => expect(screen.getByTestId("proxy-check-result").textContent).toBe("出口 IP 203.0.113.5 · 182 ms"));
    expect(within(panel).queryByRole("status", { name: "检测中" })).toBeNull();
    expect(button).toBeEnabled();

    await user.click(button);
    second.reject("代理认证失败");
    await waitFor(() => expect(screen.getByTestId("proxy-check-result").textContent).toBe("代理认证失败"));

    // Another host makes the answer stale.
    const host = within(panel).getByPlaceholderText("127.0.0.1");
    await user.type(host, "x");
    expect(screen.getByTestId("proxy-check-result").textContent).toBe("");
  });

  it("offers no check without a proxy, and none until host and port are there", async () => {
    const target = avatar("a", { proxyType: "http", proxyHost: "", proxyPort: 0 });
    const bridge = fakeBridge({ avatars: [target] });
    const { user, panel } = await openEditorOn(bridge);
    const button = within(panel).getByRole("button", { name: /检测代理/ });
    expect(button).toBeDisabled();
    await user.type(within(panel).getByPlaceholderText("127.0.0.1"), "10.0.0.1");
    await user.type(within(panel).getByPlaceholderText("7890"), "3128");
    expect(button).toBeEnabled();
    await user.selectOptions(within(panel).getByRole("combobox", { name: "类型" }), "");
    expect(within(panel).queryByRole("button", { name: /检测代理/ })).toBeNull();
    expect(bridge.CheckProxy).not.toHaveBeenCalled();
  });

  it("reads its answer in one line", () => {
    expect(checkText({ ip: "2001:db8::1", latencyMs: 0.6 })).toBe("出口 IP 2001:db8::1 · 1 ms");
    expect(canCheckProxy({ proxyType: "http", proxyHost: " ", proxyPort: 80 })).toBe(false);
    expect(canCheckProxy({ proxyType: "", proxyHost: "h", proxyPort: 80 })).toBe(false);
    expect(canCheckProxy({ proxyType: "socks5", proxyHost: "h", proxyPort: 1 })).toBe(true);
  });
});
