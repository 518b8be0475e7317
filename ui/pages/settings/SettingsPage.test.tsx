import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { KabinetValueProvider, type KabinetContextValue } from "../../kabinet/context";
import type { HhApi, KabinetApi } from "../../kabinet/hooks";
import { SessionProvider } from "../../session/SessionProvider";
import { SessionHarness } from "../../test-support/session";
import { SettingsPage } from "./SettingsPage";

const kabinet = (connected: boolean): KabinetApi => ({
  connected,
  menteeName: connected ? "Аня" : "",
  me: null,
  error: null,
  busy: false,
  pair: async () => {},
  unpair: async () => {},
  refresh: async () => {},
});
const hh: HhApi = {
  account: null,
  blocked: null,
  waitingPerson: false,
  error: null,
  login: async () => {},
  openWindow: async () => {},
  logout: async () => {},
};

function page(connected: boolean, harness = new SessionHarness()) {
  const value = (c: boolean): KabinetContextValue => ({ kabinet: kabinet(c), hh });
  const tree = (c: boolean) => (
    <SessionProvider engine={() => harness.engine}>
      <KabinetValueProvider value={value(c)}>
        <SettingsPage />
      </KabinetValueProvider>
    </SessionProvider>
  );
  const view = render(tree(connected));
  return { rerender: (c: boolean) => view.rerender(tree(c)) };
}

const search = () => screen.getByRole("searchbox", { name: "Поиск по настройкам" });
const sectionRows = () => within(screen.getByTestId("settings-sections")).getAllByRole("button").map((b) => b.textContent);

beforeEach(() => {
  Element.prototype.scrollIntoView = vi.fn();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("settings page", () => {
  it("drops the job-site section and its results at once when the cabinet is unpaired", () => {
    const p = page(true);
    expect(sectionRows()).toContain("hh.invalid");
    expect(document.getElementById("s-hh")).not.toBeNull();
    fireEvent.change(search(), { target: { value: "отклики" } });
    expect(screen.getByText("Автоотклики на hh")).toBeTruthy();
    p.rerender(false);
    expect(screen.queryByText("Автоотклики на hh")).toBeNull();
    expect(screen.getByText("Ничего не нашлось")).toBeTruthy();
    fireEvent.change(search(), { target: { value: "" } });
    expect(sectionRows()).not.toContain("hh.invalid");
    expect(document.getElementById("s-hh")).toBeNull();
  });

  it("keeps the section list for a query of blanks and empties the query on Escape", () => {
    page(false);
    fireEvent.change(search(), { target: { value: "   " } });
    expect(screen.getByTestId("settings-sections")).toBeTruthy();
    fireEvent.change(search(), { target: { value: "тема" } });
    expect(screen.queryByTestId("settings-sections")).toBeNull();
    fireEvent.keyDown(search(), { key: "Escape" });
    expect((search() as HTMLInputElement).value).toBe("");
    expect(screen.getByTestId("settings-sections")).toBeTruthy();
  });

  it("outlines a chosen field for 2.2 s after the latest choice", () => {
    page(false);
    vi.useFakeTimers();
    const field = () => document.querySelector('[data-field="API-ключ"]') as HTMLElement;
    const choose = () => {
      fireEvent.change(search(), { target: { value: "api-ключ" } });
      fireEvent.click(screen.getByRole("button", { name: /^API-ключZenro AI$/ }));
    };
    choose();
    expect(field().dataset.highlighted).toBe("true");
    act(() => vi.advanceTimersByTime(2000));
    choose();
    act(() => vi.advanceTimersByTime(2000));
    // 4 s after the first choice, 2 s after the second: still outlined.
    expect(field().dataset.highlighted).toBe("true");
    act(() => vi.advanceTimersByTime(199));
    expect(field().dataset.highlighted).toBe("true");
    act(() => vi.advanceTimersByTime(1));
    expect(field().dataset.highlighted).toBeUndefined();
    // Scrolled to the middle on the frame after the choice.
    expect(vi.mocked(Element.prototype.scrollIntoView)).toHaveBeenCalledWith({ behavior: "smooth", block: "center" });
  });
});
