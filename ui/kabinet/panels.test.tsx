import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { KabinetValueProvider, type KabinetContextValue } from "./context";
import type { HhApi, KabinetApi } from "./hooks";
import { HhSettingsPanel } from "./HhSettingsPanel";
import { KabinetSettingsPanel } from "./KabinetSettingsPanel";
import type { BlockReason, HhAccount } from "./types";

afterEach(cleanup);

function kabinet(over: Partial<KabinetApi> = {}): KabinetApi {
  return {
    connected: false,
    menteeName: "",
    me: null,
    error: null,
    busy: false,
    pair: vi.fn(async () => {}),
    unpair: vi.fn(async () => {}),
    refresh: vi.fn(async () => {}),
    ...over,
  };
}

function hh(over: Partial<HhApi> = {}): HhApi {
  return {
    account: null,
    blocked: null,
    waitingPerson: false,
    error: null,
    login: vi.fn(async () => {}),
    openWindow: vi.fn(async () => {}),
    logout: vi.fn(async () => {}),
    ...over,
  };
}

function show(node: React.ReactNode, value: Partial<KabinetContextValue>) {
  return render(<KabinetValueProvider value={{ kabinet: kabinet(), hh: hh(), ...value }}>{node}</KabinetValueProvider>);
}

const codeInput = () => screen.getByLabelText("Код из кабинета") as HTMLInputElement;
const pairButton = () => screen.getByRole("button", { name: "Подключить" }) as HTMLButtonElement;

describe("cabinet panel", () => {
  it("upper-cases the code and takes no thirteenth character", () => {
    show(<KabinetSettingsPanel />, {});
    fireEvent.change(codeInput(), { target: { value: "y2r-34q" } });
    expect(codeInput().value).toBe("Y2R-34Q");
    fireEvent.change(codeInput(), { target: { value: "abcdefghijklm" } });
    expect(codeInput().value).toBe("ABCDEFGHIJKL");
    expect(codeInput().maxLength).toBe(12);
  });

  it("a code of blanks leaves the button disabled and Enter does nothing", () => {
    const k = kabinet();
    show(<KabinetSettingsPanel />, { kabinet: k });
    fireEvent.change(codeInput(), { target: { value: "   " } });
    expect(pairButton().disabled).toBe(true);
    fireEvent.keyDown(codeInput(), { key: "Enter" });
    expect(k.pair).not.toHaveBeenCalled();
  });

  it("shows the native refusal under the field and keeps the code", async () => {
    const refusal = "Не получилось подключить. Возьми новый код в кабинете.";
    const k = kabinet({ pair: vi.fn(() => Promise.reject(refusal)) });
    show(<KabinetSettingsPanel />, { kabinet: k });
    fireEvent.change(codeInput(), { target: { value: "k7q42m" } });
    await act(async () => fireEvent.keyDown(codeInput(), { key: "Enter" }));
    expect(k.pair).toHaveBeenCalledWith("K7Q42M");
    expect(screen.getByText(refusal)).toBeTruthy();
    expect(codeInput().value).toBe("K7Q42M");
  });

  it("clears the code after a pairing", async () => {
    const k = kabinet();
    show(<KabinetSettingsPanel />, { kabinet: k });
    fireEvent.change(codeInput(), { target: { value: " k7q42m " } });
    await act(async () => fireEvent.click(pairButton()));
    expect(k.pair).toHaveBeenCalledWith(" K7Q42M ");
    expect(codeInput().value).toBe("");
  });

  it("is disabled while a pairing runs", () => {
    show(<KabinetSettingsPanel />, { kabinet: kabinet({ busy: true }) });
    fireEvent.change(codeInput(), { target: { value: "K7Q42M" } });
    expect(pairButton().disabled).toBe(true);
  });

  it.each([
    ["with a name", "Аня", "Подключено: Аня"],
    ["without one", "", "Подключено"],
  ])("connected %s: status, error and unpair", (_, menteeName, text) => {
    const k = kabinet({ connected: true, menteeName, error: "Нет связи с кабинетом. Проверь интернет." });
    show(<KabinetSettingsPanel />, { kabinet: k });
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText("Нет связи с кабинетом. Проверь интернет.")).toBeTruthy();
    expect(screen.queryByLabelText("Код из кабинета")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Отключить" }));
    expect(k.unpair).toHaveBeenCalled();
  });
});

const SIGNED_IN: HhAccount = { loggedIn: true, userType: "applicant", name: "Аня", resumes: [], host: "site.test" };
const paired = kabinet({ connected: true });

describe("job-site panel", () => {
  it("is not there without a pairing", () => {
    const { container } = show(<HhSettingsPanel />, { hh: hh({ account: SIGNED_IN }) });
    expect(container.innerHTML).toBe("");
  });

  it.each([
    ["login", "Вход на hh закончился — войди заново", true],
    ["captcha", "hh просит пройти капчу", true],
    ["broken", "hh поменял страницу — нужна новая версия Ванторел", false],
    ["limit", "hh больше не принимает отклики сегодня", false],
  ])("signed in, blocked by %s", (reason, text, canOpen) => {
    const h = hh({ account: SIGNED_IN, blocked: { reason: reason as BlockReason } });
    show(<HhSettingsPanel />, { kabinet: paired, hh: h });
    expect(screen.getByText("Подключено: Аня")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    const open = screen.queryByRole("button", { name: "Открыть hh" });
    expect(open !== null).toBe(canOpen);
    open && fireEvent.click(open);
    expect(h.openWindow).toHaveBeenCalledTimes(canOpen ? 1 : 0);
  });

  it("names an account without a name and signs out", () => {
    const h = hh({ account: { ...SIGNED_IN, name: "" } });
    show(<HhSettingsPanel />, { kabinet: paired, hh: h });
    expect(screen.getByText("Подключено: аккаунт hh")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Выйти" }));
    expect(h.logout).toHaveBeenCalled();
  });

  it.each([
    ["no account read yet", null, false, "Не подключено", "Войти в hh", false],
    ["signed out", { ...SIGNED_IN, loggedIn: false }, false, "Не подключено", "Войти в hh", false],
    ["waiting for the sign-in", null, true, "Войди в свой аккаунт в окне hh", "Жду входа", true],
  ])("%s", (_, account, waitingPerson, text, button, disabled) => {
    show(<HhSettingsPanel />, { kabinet: paired, hh: hh({ account, waitingPerson, blocked: { reason: "login" } }) });
    expect(screen.getByText(text)).toBeTruthy();
    expect((screen.getByRole("button", { name: button }) as HTMLButtonElement).disabled).toBe(disabled);
    expect(screen.queryByText("Вход на hh закончился — войди заново")).toBeNull();
  });

  it("shows its button's failure before the hook's error", async () => {
    const h = hh({ error: "Кабинет сейчас недоступен.", login: vi.fn(() => Promise.reject("окно не создано")) });
    show(<HhSettingsPanel />, { kabinet: paired, hh: h });
    expect(screen.getByText("Кабинет сейчас недоступен.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Войти в hh" })));
    expect(screen.getByText("окно не создано")).toBeTruthy();
    expect(screen.queryByText("Кабинет сейчас недоступен.")).toBeNull();
  });
});
