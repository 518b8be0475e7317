import { describe, expect, it } from "vitest";
import { budgetAtPosition, budgetPosition, budgetText, cabinetProvider, checkKey, cleanApiKey, paidByCabinet } from "./provider";

describe("provider key as stored", () => {
  it.each([
    ["Bearer x", "x"],
    ["  bearer   sk-abc  ", "sk-abc"],
    ["BEARER\tsk-abc", "sk-abc"],
    ["sk-abc", "sk-abc"],
    ["Bearer", "Bearer"],
    ["Bearersk-abc", "Bearersk-abc"],
    ["sk-Bearer x", "sk-Bearer x"],
    ["   ", ""],
  ])("%j is stored as %j", (typed, stored) => {
    expect(cleanApiKey(typed)).toBe(stored);
  });
});

describe("who pays", () => {
  const me = (zenro: { connected: boolean; limitRub: number | null } | null) => ({
    menteeName: "Аня",
    upcoming: [],
    documents: [],
    past: [],
    zenro,
  });
  it.each<[string, boolean, ReturnType<typeof me> | null, string, boolean]>([
    ["paired, the cabinet supplies a key", true, me({ connected: true, limitRub: 500 }), "kabinet", true],
    ["paired, the user chose own key", true, me({ connected: true, limitRub: 500 }), "own", false],
    ["paired, any other value uses the cabinet's key", true, me({ connected: true, limitRub: null }), "", true],
    ["paired, no key from the cabinet", true, me({ connected: false, limitRub: null }), "kabinet", false],
    ["paired, no provider record", true, me(null), "kabinet", false],
    ["not paired, a stale account", false, me({ connected: true, limitRub: 500 }), "kabinet", false],
  ])("%s", (_name, connected, account, paidBy, expected) => {
    expect(paidByCabinet(cabinetProvider(connected, account), paidBy)).toBe(expected);
  });
});

describe("key check", () => {
  const tail = " Лимит этого API-ключа Zenro здесь не показывает — он может закончиться отдельно.";
  it.each<[string, unknown, string]>([
    ["a number", { amount: 1234.5 }, "Ключ принят. Общий баланс аккаунта: 1234.50 ₽." + tail],
    ["the text of a number", { amount: "99.999" }, "Ключ принят. Общий баланс аккаунта: 100.00 ₽." + tail],
    ["zero", { amount: 0 }, "Ключ принят. Общий баланс аккаунта: 0.00 ₽." + tail],
    ["no field", { data: 1 }, "Ключ принят." + tail],
    ["not a number", { amount: "много" }, "Ключ принят." + tail],
    ["a blank text", { amount: " " }, "Ключ принят." + tail],
    ["null", { amount: null }, "Ключ принят." + tail],
    ["infinity as text", { amount: "Infinity" }, "Ключ принят." + tail],
    ["no reply", null, "Ключ принят." + tail],
  ])("balance given as %s", async (_name, reply, text) => {
    expect(await checkKey(async () => reply)).toEqual({ tone: "warning", text });
  });

  it("shows the failure's own text", async () => {
    const refusal = "API-ключ Zenro не задан — добавьте его в «Настройки → Zenro AI».";
    expect(await checkKey(() => Promise.reject(refusal))).toEqual({ tone: "error", text: refusal });
  });
});

describe("budget slider positions", () => {
  it.each<[unknown, number, string]>([
    [15, 0, "15 ₽"],
    [50, 7, "50 ₽"],
    [100, 12, "100 ₽"],
    [1000, 18, "1000 ₽"],
    [0, 19, "Без ограничений"],
    // Off the positions: the step the next load would store.
    [33, 4, "35 ₽"],
    [17.5, 0, "15 ₽"],
    [125, 12, "100 ₽"],
    [5000, 18, "1000 ₽"],
    [3, 0, "15 ₽"],
    [-20, 0, "15 ₽"],
    [10, 12, "100 ₽"],
    ["не число", 12, "100 ₽"],
  ])("stored %j sits at position %i showing %j", (stored, position, shown) => {
    expect(budgetPosition(stored)).toBe(position);
    expect(budgetText(budgetAtPosition(position))).toBe(shown);
  });

  it.each([
    [0, 15],
    [12, 100],
    [18, 1000],
    [19, 0],
    [20, 100],
    [-1, 100],
  ])("position %i stores %i", (position, stored) => {
    expect(budgetAtPosition(position)).toBe(stored);
  });
});
