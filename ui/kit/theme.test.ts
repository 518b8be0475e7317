import { afterEach, describe, expect, it, vi } from "vitest";
import { applyAppearance, readableTextColor } from "./theme";

const root = () => document.documentElement;

function fakeScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  window.matchMedia = vi.fn(() => query) as unknown as typeof window.matchMedia;
  return {
    listeners,
    set(next: boolean) {
      query.matches = next;
      [...listeners].forEach((l) => l()); // a snapshot, as event dispatch takes
    },
  };
}

afterEach(() => {
  root().removeAttribute("style");
  root().removeAttribute("data-theme");
  root().className = "";
});

describe("readable text on the accent", () => {
  it.each([
    ["#fff", "#12100a"],
    ["#eab308", "#12100a"],
    ["#14b8a6", "#ffffff"],
    ["8b5cf6", "#ffffff"],
    ["teal", "#ffffff"],
  ])("%s → %s", (accent, text) => {
    expect(readableTextColor(accent)).toBe(text);
  });
});

describe("applyAppearance", () => {
  it("sets theme, class, accent and clamped opacity", () => {
    fakeScheme(true);
    applyAppearance({ theme: "light", accentColor: " #eab308 ", overlayOpacity: 0.1 });
    expect(root().dataset.theme).toBe("light");
    expect(root().classList.contains("dark")).toBe(false);
    expect(root().style.getPropertyValue("--primary")).toBe("#eab308");
    expect(root().style.getPropertyValue("--ring")).toBe("#eab308");
    expect(root().style.getPropertyValue("--primary-foreground")).toBe("#12100a");
    expect(root().style.getPropertyValue("--overlay-opacity")).toBe("0.3");
  });

  it.each([
    [0, "1"],
    [undefined, "1"],
    [0.75, "0.75"],
    [3, "1"],
  ])("overlay opacity %s → %s", (opacity, value) => {
    fakeScheme(true);
    applyAppearance({ theme: "dark", overlayOpacity: opacity });
    expect(root().style.getPropertyValue("--overlay-opacity")).toBe(value);
  });

  it("leaves the accent alone when it is not a hex colour", () => {
    fakeScheme(true);
    applyAppearance({ theme: "dark", accentColor: "#3b82f6" });
    applyAppearance({ theme: "dark", accentColor: "teal" });
    expect(root().style.getPropertyValue("--primary")).toBe("#3b82f6");
  });

  it("follows the system scheme only while the theme is system", () => {
    const scheme = fakeScheme(true);
    applyAppearance({ theme: "system" });
    expect(root().dataset.theme).toBe("dark");
    expect(root().classList.contains("dark")).toBe(true);
    scheme.set(false);
    expect(root().dataset.theme).toBe("light");
    expect(scheme.listeners.size).toBe(1);
    applyAppearance({ theme: "dark" });
    expect(scheme.listeners.size).toBe(0);
    scheme.set(false);
    expect(root().dataset.theme).toBe("dark");
  });
});
