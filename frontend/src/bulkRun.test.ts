import { describe, expect, it } from "vitest";
import { runLimited } from "./bulkRun";
import { deferred } from "./test/fakeBridge";

describe("bulk run", () => {
  it("runs at most the limit at once, goes past failures and reports them in list order", async () => {
    const pending = new Map<string, ReturnType<typeof deferred<null>>>();
    let running = 0;
    let peak = 0;
    const progress: number[] = [];
    const ids = ["a", "b", "c", "d", "e", "f", "g"];
    const done = runLimited(
      ids,
      3,
      (id) => {
        running++;
        peak = Math.max(peak, running);
        const d = deferred<null>();
        pending.set(id, d);
        return d.promise.finally(() => running--);
      },
      (n) => progress.push(n),
    );
    const settle = async (id: string, fail?: string) => {
      await Promise.resolve();
      const d = pending.get(id)!;
      if (fail) d.reject(fail);
      else d.resolve(null);
      await new Promise((r) => setTimeout(r, 0));
    };
    await new Promise((r) => setTimeout(r, 0));
    expect([...pending.keys()]).toEqual(["a", "b", "c"]);
    await settle("b", "浏览器进程已退出，退出码 3");
    expect([...pending.keys()]).toEqual(["a", "b", "c", "d"]);
    for (const id of ["d", "a", "c", "e"]) await settle(id, id === "a" ? "镜户已在运行" : undefined);
    for (const id of ["f", "g"]) await settle(id);
    const failures = await done;
    expect(peak).toBe(3);
    expect(progress).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(failures).toEqual([
      { id: "a", reason: "镜户已在运行" },
      { id: "b", reason: "浏览器进程已退出，退出码 3" },
    ]);
  });

  it.each([0, -1, NaN, 100])("a limit of %d still runs everything", async (limit) => {
    const seen: string[] = [];
    expect(await runLimited(["x", "y"], limit, async (id) => seen.push(id))).toEqual([]);
    expect(seen).toEqual(["x", "y"]);
  });
});
