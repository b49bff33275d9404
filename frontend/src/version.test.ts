import { describe, expect, it } from "vitest";
import { appVersion, releaseLine } from "./version";

describe("releaseLine", () => {
  it("keeps major.minor", () => {
    expect(releaseLine("0.2.0")).toBe("0.2");
    expect(releaseLine("1.10.3")).toBe("1.10");
    expect(releaseLine("2")).toBe("2");
  });

  it("is given the version of the build", () => {
    expect(appVersion).toMatch(/^\d+\.\d+\.\d+$/);
  });
});
