import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPage } from "./browser";
import { finish, LINUX_PLATFORM, overflowing, servePages, SHOTS } from "./pages";
import type { FakeIpcConfig } from "./fake-ipc";

const pages = servePages();

const THEMES = ["dark", "light"] as const;
const ACCOUNT = { menteeName: "Аня", upcoming: [], documents: [], past: [], zenro: { connected: true, limitRub: 500 } };

interface Options {
  theme?: string;
  settings?: Record<string, unknown>;
  answers?: Record<string, unknown>;
  paired?: boolean;
}

function config({ theme = "dark", settings = {}, answers = {}, paired = false }: Options): FakeIpcConfig {
  return {
    label: "main",
    files: { "settings.json": { theme, onboardingSeen: true, autoUpdate: false, transcriptionEngine: "stt", ...settings } },
    answers: {
      "plugin:app|version": "2.6.1",
      platform_info: LINUX_PLATFORM,
      local_stt_models: [],
      qdetect_status: { ready: false, downloaded: false, sizeMb: 420, path: "" },
      get_hotkey_failures: {},
      apply_hotkeys: {},
      ...(paired
        ? {
            kabinet_status: { connected: true, menteeName: "Аня" },
            kabinet_me: ACCOUNT,
          }
        : { kabinet_status: { connected: false, menteeName: "" } }),
      ...answers,
    },
  };
}

async function openSettings(options: Options = {}) {
  const opened = await openPage(pages.browser, { ipc: config(options) });
  const { page } = opened;
  await page.goto(`${pages.server.origin}/index.html`);
  await page.locator("[data-ready=true]").waitFor();
  await page.getByRole("navigation", { name: "Разделы" }).getByRole("button", { name: "Настройки" }).click();
  await page.getByTestId("settings-page").waitFor();
  return opened;
}

const stored = (page: Page) => page.evaluate(() => window.__fakeIpc!.files["settings.json"]);
const calls = (page: Page, cmd: string) =>
  page.evaluate((name) => window.__fakeIpc!.calls.filter((c) => c.cmd === name).map((c) => c.args), cmd);

/** Waits until the stored settings satisfy `check`. */
async function storedWhen(page: Page, check: (s: Record<string, unknown>) => boolean) {
  await expect.poll(async () => check(await stored(page)), { timeout: 10_000 }).toBe(true);
  return stored(page);
}

async function openAdvanced(page: Page, section: string) {
  await page.locator(`#${section}`).getByRole("button", { name: "Расширенные настройки" }).click();
}

describe.each(THEMES)("settings page (%s)", (theme) => {
  it("lists the sections, draws each card, and shows no macOS permissions on Linux", async () => {
    const { page, problems } = await openSettings({
      theme,
      paired: true,
      settings: { questionDetector: "llm", zenroPaidBy: "kabinet" },
      answers: { get_hotkey_failures: { snip: "занято другой программой или не зарегистрировалось (BadAccess)", modelSlot2: "занято другой программой или не зарегистрировалось (BadAccess)" } },
    });
    const list = page.getByTestId("settings-sections");
    await list.getByRole("button", { name: "hh.invalid" }).waitFor();
    expect(await list.getByRole("button").allTextContents()).toEqual([
      "Кабинет",
      "hh.invalid",
      "Zenro AI",
      "Модели и слоты",
      "Оформление",
      "Запись звука",
      "Запись",
      "Транскрипция",
      "Хранение",
      "Приватность",
      "Обновления",
      "Горячие клавиши",
    ]);
    expect(await list.getByRole("button", { name: "Кабинет" }).getAttribute("aria-current")).toBe("true");
    expect(await page.locator("#s-permissions").count()).toBe(0);
    expect(await page.getByText("Разрешения macOS").count()).toBe(0);
    expect(await page.locator("#s-kabinet").count()).toBe(1);
    await page.locator("#s-hh").getByRole("button", { name: "Войти в hh" }).waitFor();
    await page.locator("#s-zenro").getByRole("switch", { name: "Платит Кордавия" }).waitFor();
    await openAdvanced(page, "s-zenro");
    await openAdvanced(page, "s-models");
    await page.locator("#s-hotkeys").getByText("занята другой программой", { exact: true }).waitFor();
    expect(await overflowing(page, "[data-testid=settings-page] *", ".truncate, .overflow-y-auto, input")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `settings-page-${theme}.png`) });
    // Tall enough for the longest card to fit whole in its screenshot.
    await page.setViewportSize({ width: 1140, height: 1500 });
    for (const id of ["s-kabinet", "s-hh", "s-zenro", "s-models", "s-hotkeys", "s-audio"]) {
      await page.locator(`#${id}`).screenshot({ path: join(SHOTS, `settings-${id}-${theme}.png`) });
    }
    await page.setViewportSize({ width: 1140, height: 760 });
    // A row brings its card to the top, and the active row follows the scrolled column.
    await list.getByRole("button", { name: "Модели и слоты" }).click();
    const column = page.getByTestId("settings-column");
    await expect
      .poll(async () => Math.round((await page.locator("#s-models").boundingBox())!.y - (await column.boundingBox())!.y))
      .toBe(0);
    await expect.poll(() => list.getByRole("button", { name: "Модели и слоты" }).getAttribute("aria-current")).toBe("true");
    expect(await list.getByRole("button", { name: "Кабинет" }).getAttribute("aria-current")).toBe(null);
    await finish(page, problems);
  });

  it("draws the unpaired cabinet, the own key with a check, and the model picker", async () => {
    const { page, problems } = await openSettings({ theme, answers: { ai_balance: { amount: 1234.5 } } });
    expect(await page.locator("#s-hh").count()).toBe(0);
    expect(await page.getByTestId("settings-sections").getByRole("button", { name: "hh.invalid" }).count()).toBe(0);
    await page.locator("#s-kabinet").getByLabel("Код из кабинета").waitFor();
    await page.locator("#s-zenro").getByRole("button", { name: "Проверить" }).click();
    await page.getByText("Общий баланс аккаунта: 1234.50 ₽.").waitFor();
    await page.locator("#s-kabinet").screenshot({ path: join(SHOTS, `settings-s-kabinet-unpaired-${theme}.png`) });
    await page.locator("#s-zenro").screenshot({ path: join(SHOTS, `settings-s-zenro-own-key-${theme}.png`) });
    await page.getByRole("button", { name: "Слот 2" }).click();
    await page.getByRole("listbox").waitFor();
    expect(await overflowing(page, "[data-testid=settings-page] *", ".truncate, .overflow-y-auto, input")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `settings-model-picker-${theme}.png`) });
    await finish(page, problems);
  });

  it("searches: sections first, a field opens its advanced block, scrolls to the middle and is outlined for a while", async () => {
    const { page, problems } = await openSettings({ theme });
    const search = page.getByRole("searchbox", { name: "Поиск по настройкам" });
    await search.fill("бюджет");
    const results = page.getByTestId("settings-results");
    await results.getByText("Модели и слоты · расширенные").waitFor();
    await page.screenshot({ path: join(SHOTS, `settings-search-${theme}.png`) });
    const field = page.locator('[data-field="Лимит автоподсказок за сессию"]');
    expect(await field.count()).toBe(0);
    await results.getByRole("button", { name: /Лимит автоподсказок за сессию/ }).click();
    await expect.poll(() => field.getAttribute("data-highlighted")).toBe("true");
    // Smooth scrolling ends with the field's middle at the column's middle.
    const column = page.getByTestId("settings-column");
    await expect
      .poll(async () => {
        const [f, c] = [await field.boundingBox(), await column.boundingBox()];
        return Math.abs(f!.y + f!.height / 2 - (c!.y + c!.height / 2)) < 4;
      })
      .toBe(true);
    await page.screenshot({ path: join(SHOTS, `settings-search-highlight-${theme}.png`) });
    await expect.poll(() => field.getAttribute("data-highlighted"), { timeout: 10_000 }).toBe(null);
    // The block stays open after the outline went.
    expect(await field.count()).toBe(1);

    await search.fill("запись");
    const rows = results.getByRole("button");
    expect((await rows.allTextContents()).slice(0, 2)).toEqual(["Запись звука", "Запись"]);
    expect(await rows.count()).toBe(10);
    await search.fill("нет такого");
    await page.getByText("Ничего не нашлось").waitFor();
    await search.press("Escape");
    expect(await search.inputValue()).toBe("");
    await page.getByTestId("settings-sections").waitFor();
    await search.fill("  ");
    await page.getByTestId("settings-sections").waitFor();
    await search.fill("отклики");
    await page.getByText("Ничего не нашлось").waitFor();
    await page.getByRole("button", { name: "Очистить поиск" }).click();
    expect(await search.inputValue()).toBe("");

    // Enter takes the first result: a field with no element on the page leads to its section.
    await search.fill("Base URL");
    await search.press("Enter");
    const baseUrl = page.locator('[data-field="Base URL"]');
    await expect.poll(() => baseUrl.getAttribute("data-highlighted")).toBe("true");
    await finish(page, problems);
  });

  it("records a hotkey, saves it, applies it and reads the failures; Escape cancels", async () => {
    const { page, problems } = await openSettings({ theme });
    const row = page.locator('[data-hotkey="toggleOverlay"]');
    const binding = row.getByRole("button", { name: /^Показать \/ скрыть оверлей:/ });
    expect(await binding.textContent()).toBe("Alt + \\");
    expect(await row.getByRole("button", { name: "Сбросить (Alt + \\)" }).isDisabled()).toBe(true);
    await binding.click();
    expect(await binding.textContent()).toBe("нажмите…");
    await page.locator("#s-hotkeys").screenshot({ path: join(SHOTS, `settings-hotkey-recording-${theme}.png`) });
    const failuresBefore = (await calls(page, "get_hotkey_failures")).length;
    // Shift alone, an arrow and a bare modifier are not bindings: still recording.
    await page.keyboard.press("Shift+KeyK");
    await page.keyboard.press("Alt+ArrowUp");
    await page.keyboard.press("Control");
    expect(await binding.textContent()).toBe("нажмите…");
    await page.keyboard.press("Shift+Alt+KeyK");
    await expect.poll(() => binding.textContent()).toBe("Alt + Shift + K");
    const saved = await storedWhen(page, (s) => (s.hotkeys as Record<string, string> | undefined)?.toggleOverlay === "alt+shift+k");
    expect(saved.hotkeys).toEqual({
      toggleOverlay: "alt+shift+k",
      clickThrough: "alt+x",
      recordTrigger: "alt+r",
      editMode: "alt+e",
      snip: "alt+s",
      expand: "alt+w",
    });
    await expect.poll(async () => (await calls(page, "get_hotkey_failures")).length).toBe(failuresBefore + 1);
    expect((await calls(page, "apply_hotkeys")).at(-1)).toEqual({ bindings: saved.hotkeys });

    // Escape, even with modifiers held, leaves the binding as it was.
    const applies = (await calls(page, "apply_hotkeys")).length;
    const click = page.locator('[data-hotkey="clickThrough"]').getByRole("button", { name: /^Клики сквозь оверлей:/ });
    await click.click();
    await page.keyboard.press("Control+Alt+Escape");
    expect(await click.textContent()).toBe("Alt + X");
    expect((await calls(page, "apply_hotkeys")).length).toBe(applies);

    // Reset brings the default back.
    await row.getByRole("button", { name: "Сбросить (Alt + \\)" }).click();
    await storedWhen(page, (s) => (s.hotkeys as Record<string, string>).toggleOverlay === "alt+backslash");
    expect(await binding.textContent()).toBe("Alt + \\");
    await finish(page, problems);
  });

  it("shows the bindings the system refused, per action and for the slots", async () => {
    const refused = "занято другой программой или не зарегистрировалось (BadAccess)";
    const { page, problems } = await openSettings({ theme, answers: { get_hotkey_failures: { expand: refused, modelSlot1: refused, modelSlot4: refused } } });
    const expand = page.locator('[data-hotkey="expand"]');
    await expand.getByText("занята другой программой").waitFor();
    expect(await expand.getByText("занята другой программой").getAttribute("data-hint")).toBe(refused);
    const slots = page.locator('[data-hotkey="modelSlots"]');
    expect(await slots.getByText("часть слотов занята другой программой").getAttribute("data-hint")).toBe(
      `modelSlot1: ${refused}\nmodelSlot4: ${refused}`,
    );
    expect(await page.locator('[data-hotkey="snip"]').getByText("занята другой программой").count()).toBe(0);
    expect(await slots.textContent()).toContain("Alt + 1…5");
    await page.locator("#s-hotkeys").screenshot({ path: join(SHOTS, `settings-hotkey-failures-${theme}.png`) });
    await finish(page, problems);
  });
});

describe("provider and models sections", () => {
  it("stores a pasted key without Bearer and the blanks around it", async () => {
    const { page, problems } = await openSettings({ answers: { ai_balance: { __error: "Zenro API отклонил запрос (401): bad key." } } });
    const key = page.locator(`#s-zenro input[aria-label="API-ключ"]`);
    await key.fill("  Bearer x ");
    await storedWhen(page, (s) => s.zenroApiKey === "x");
    expect(await key.inputValue()).toBe("x");
    expect(await key.getAttribute("type")).toBe("password");
    await page.locator("#s-zenro").getByRole("button", { name: "Проверить" }).click();
    await page.getByText("Zenro API отклонил запрос (401): bad key.").waitFor();
    await page.getByRole("button", { name: "Получить новый ключ →" }).click();
    const opened = await calls(page, "plugin:opener|open_url");
    expect(String(opened.at(-1)!.url)).toMatch(/^https:\/\/.+\/signup/);
    await openAdvanced(page, "s-zenro");
    await page.locator('input[aria-label="Base URL"]').fill(" https://gateway.example/api/v1 ");
    await storedWhen(page, (s) => s.zenroBaseUrl === "https://gateway.example/api/v1");
    expect(problems.console.filter((m) => !m.includes("401"))).toEqual([]);
    await page.close();
  });

  it("switches who pays: off shows the key field and stores own, on hides it again", async () => {
    const { page, problems } = await openSettings({ paired: true });
    const toggle = page.getByRole("switch", { name: "Платит Кордавия" });
    await toggle.waitFor();
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    expect(await page.getByText("Лимит 500 ₽ в месяц").count()).toBe(1);
    expect(await page.locator(`#s-zenro input[aria-label="API-ключ"]`).count()).toBe(0);
    await toggle.click();
    await storedWhen(page, (s) => s.zenroPaidBy === "own");
    await page.locator(`#s-zenro input[aria-label="API-ключ"]`).waitFor();
    await toggle.click();
    await storedWhen(page, (s) => s.zenroPaidBy === "kabinet");
    expect(await page.locator(`#s-zenro input[aria-label="API-ключ"]`).count()).toBe(0);
    await finish(page, problems);
  });

  it("fills a slot, empties one, moves the budget to no limit and picks the detector", async () => {
    const { page, problems } = await openSettings({ settings: { autoSuggestBudgetRub: 33 } });
    await page.getByRole("button", { name: "Слот 5" }).click();
    await page.getByRole("option", { name: /Grok 4\.3/ }).click();
    await page.getByRole("button", { name: "Слот 2" }).click();
    await page.getByRole("option", { name: "Модель не выбрана" }).click();
    const s = await storedWhen(page, (v) => Array.isArray(v.modelSlots) && (v.modelSlots as unknown[])[1] === null);
    expect(s.modelSlots).toEqual(["auto", null, "openai/gpt-6-luna", "anthropic/claude-opus-5.5", "x-ai/grok-4.3"]);
    expect(await page.getByRole("button", { name: "Слот 2" }).textContent()).toBe("Модель не выбрана");

    await openAdvanced(page, "s-models");
    // A stored 33 loads as 35 (the nearest step), and the slider sits there.
    const slider = page.getByRole("slider", { name: "Лимит автоподсказок за сессию" });
    expect(await page.getByTestId("budget-value").textContent()).toBe("35 ₽");
    expect(await slider.inputValue()).toBe("4");
    await slider.focus();
    await page.keyboard.press("End");
    await storedWhen(page, (v) => v.autoSuggestBudgetRub === 0);
    expect(await page.getByTestId("budget-value").textContent()).toBe("Без ограничений");
    expect(await slider.getAttribute("aria-valuetext")).toBe("Без ограничений");
    await page.keyboard.press("ArrowLeft");
    await storedWhen(page, (v) => v.autoSuggestBudgetRub === 1000);

    await page.getByRole("button", { name: /Локальная мини-LLM/ }).click();
    await storedWhen(page, (v) => v.questionDetector === "llm");
    await finish(page, problems);
  });
});
