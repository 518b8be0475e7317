/**
 * The first-run setup and the bug report dialog over the control panel, with the fake page
 * object for the native side and Chromium's fake microphone for the level meter.
 */
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { FAKE_MICROPHONE, openPage } from "./browser";
import { finish, LINUX_PLATFORM, overflowing, servePages, SHOTS } from "./pages";
import type { FakeIpcConfig } from "./fake-ipc";

const pages = servePages({ browser: { args: FAKE_MICROPHONE } });

const THEMES = ["dark", "light"] as const;
const MIB = 1_048_576;
const MODELS = [
  {
    id: "giga-am-v3-russian",
    label: "GigaAM v3 (Сбер)",
    note: "Только русская речь. Узнаёт англицизмы и IT-жаргон.",
    sizeMb: 159,
    recommended: true,
    downloaded: false,
    path: "",
  },
  {
    id: "parakeet-tdt-0.6b-v3-int8",
    label: "Parakeet TDT 0.6b v3 (int8)",
    note: "25 языков, определяет язык сам. Втрое больше по размеру.",
    sizeMb: 465,
    recommended: false,
    downloaded: false,
    path: "",
  },
];
const DISPLAYS = [
  { index: 0, id: 1, name: "DP-1", x: 0, y: 0, width: 2560, height: 1440, primary: true },
  { index: 1, id: 2, name: "HDMI-1", x: 2560, y: 0, width: 1920, height: 1080, primary: false },
];

/** A fresh profile: nothing in settings.json but the theme; no speech model downloaded. */
function freshConfig(theme: string, settings: Record<string, unknown> = {}): FakeIpcConfig {
  return {
    label: "main",
    files: { "settings.json": { theme, ...settings } },
    answers: {
      "plugin:app|version": "2.6.1",
      platform_info: LINUX_PLATFORM,
      local_stt_models: MODELS,
      diarize_status: { downloaded: false, sizeMb: 68, path: "" },
      native_recording_probe: { backend: "x11", available: true, enginePath: null, encoders: [], displays: DISPLAYS, message: null },
      "plugin:updater|check": null,
    },
  };
}

async function open(config: FakeIpcConfig) {
  const opened = await openPage(pages.browser, { ipc: config });
  await opened.page.goto(`${pages.server.origin}/index.html`);
  await opened.page.locator("[data-ready=true]").waitFor();
  return opened;
}

const setupDialog = (page: Page) => page.getByTestId("first-run");
const stored = (page: Page) => page.evaluate(() => window.__fakeIpc!.files["settings.json"]);

/** Moves the page's clock a meter tick at a time until the level reads at least 20 of 100. */
async function meterLit(page: Page) {
  await expect
    .poll(
      async () => {
        await page.clock.runFor(60);
        return Number(await page.getByRole("meter").getAttribute("aria-valuenow"));
      },
      { timeout: 30_000, interval: 20 },
    )
    .toBeGreaterThanOrEqual(20);
}

// Each test walks a whole dialog: longer than one page check, bounded all the same.
const WALK = { timeout: 120_000 };

describe.each(THEMES)("first-run setup (%s)", WALK, (theme) => {
  it("on a fresh profile without a model cannot be closed and downloads with progress", async () => {
    const { page, problems } = await open(freshConfig(theme));
    const dialog = setupDialog(page);
    await dialog.waitFor();
    expect(await dialog.getByTestId("step-trail").textContent()).toBe("1. Разрешения→2. Распознавание→3. Ключ Zenro→4. Запись");
    expect(await dialog.getByRole("heading", { level: 2 }).textContent()).toBe("Выдадим доступ к звуку");
    // Linux: no screen-recording block, no macOS words.
    expect(await dialog.textContent()).not.toMatch(/macOS|System Settings|Запись экрана/);
    await dialog.getByTestId("mic-permission").waitFor();
    expect(await dialog.getByRole("button", { name: "Закрыть настройку" }).count()).toBe(0);
    expect(await dialog.getByTestId("first-run-note").textContent()).toBe("Без этого приложение не запустится: модель распознавания речи.");
    await page.keyboard.press("Escape");
    expect(await setupDialog(page).count()).toBe(1);
    expect(await overflowing(page, "[data-testid=first-run] *")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `first-run-permissions-${theme}.png`) });

    // The last step sends the user back to the download.
    for (let i = 0; i < 3; i++) await dialog.getByRole("button", { name: "Далее" }).click();
    await dialog.getByRole("button", { name: "К загрузке" }).click();
    await dialog.getByRole("heading", { name: "Настроим транскрипцию" }).waitFor();

    const card = dialog.getByTestId("setup-model-giga-am-v3-russian");
    expect(await card.textContent()).toContain("159 МБ · бесплатно");
    expect(await card.getByText("рекомендуем").count()).toBe(1);
    await page.screenshot({ path: join(SHOTS, `first-run-transcription-${theme}.png`) });
    await card.getByRole("button", { name: "Скачать" }).click();
    const progress = card.getByTestId("download-progress");
    expect(await progress.textContent()).toBe("качается…");
    expect(await page.evaluate(() => window.__fakeIpc!.calls.find((c) => c.cmd === "local_stt_download")?.args)).toEqual({
      id: "giga-am-v3-russian",
    });
    const emit = (payload: object) =>
      page.evaluate((p) => window.__fakeIpc!.emit("local-stt:progress", p), payload as Record<string, unknown>);
    await emit({ id: "giga-am-v3-russian", phase: "download", received: 40 * MIB, total: 160 * MIB, message: null });
    await progress.getByText("25% · 40 МБ").waitFor();
    expect(await progress.locator("div[style]").getAttribute("style")).toContain("width: 25%");
    await page.screenshot({ path: join(SHOTS, `first-run-downloading-${theme}.png`) });
    await emit({ id: "giga-am-v3-russian", phase: "extract", received: 160 * MIB, total: 160 * MIB, message: null });
    await progress.getByText("распаковка…").waitFor();

    // Installed: the list is read again, the card says so and nothing is missing any more.
    await page.evaluate((models) => {
      window.__fakeIpc!.answer("local_stt_models", models);
    }, MODELS.map((m, i) => (i === 0 ? { ...m, downloaded: true } : m)));
    await emit({ id: "giga-am-v3-russian", phase: "ready", received: 0, total: 0, message: null });
    await card.getByText("скачана").waitFor();
    await dialog.getByRole("button", { name: "Закрыть настройку" }).waitFor();
    expect(await card.getAttribute("class")).toContain("border-primary");
    const settings = await stored(page);
    expect(settings).toMatchObject({ transcriptionEngine: "local", localSttModelId: "giga-am-v3-russian" });
    // Still a first start: it stays until the user finishes it.
    expect(await setupDialog(page).count()).toBe(1);
    await finish(page, problems);
  });

  it("choosing the cloud engine makes it closable, and closing is for good", async () => {
    const { page, problems } = await open(freshConfig(theme));
    const dialog = setupDialog(page);
    await dialog.getByRole("button", { name: "Далее" }).click();
    await dialog.getByRole("button", { name: "Использовать облако" }).click();
    await dialog.getByRole("button", { name: "Закрыть настройку" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Назад" }).count()).toBe(1);
    expect((await stored(page)).transcriptionEngine).toBe("stt");
    await page.screenshot({ path: join(SHOTS, `first-run-cloud-${theme}.png`) });
    await page.keyboard.press("Escape");
    await setupDialog(page).waitFor({ state: "detached" });
    expect((await stored(page)).onboardingSeen).toBe(true);
    await finish(page, problems);
  });

  it("stores the pasted key without Bearer and checks it", async () => {
    const { page, problems } = await open(freshConfig(theme, { transcriptionEngine: "stt" }));
    await page.evaluate(() => window.__fakeIpc!.answer("ai_balance", { amount: 1234.5 }));
    const dialog = setupDialog(page);
    await dialog.getByRole("button", { name: "Далее" }).click();
    await dialog.getByRole("button", { name: "Далее" }).click();
    const field = dialog.locator("#onboarding-zenro-key");
    await field.fill("Bearer sk-test-42");
    await expect.poll(async () => (await stored(page)).zenroApiKey).toBe("sk-test-42");
    await dialog.getByRole("button", { name: "Проверить" }).click();
    await dialog.getByText("Ключ работает. Общий баланс аккаунта: 1234.50 ₽.").waitFor();
    await page.screenshot({ path: join(SHOTS, `first-run-key-${theme}.png`) });
    await finish(page, problems);
  });

  it("lights the microphone meter and offers the displays", async () => {
    const { page, problems } = await open(freshConfig(theme, { transcriptionEngine: "stt", recordingDisplay: "DP-9" }));
    const dialog = setupDialog(page);
    // The page's timers move only when the test says, so a lit meter stays lit for its picture.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    for (let i = 0; i < 3; i++) await dialog.getByRole("button", { name: "Далее" }).click();
    await dialog.getByRole("heading", { name: "Соберём запись сессии" }).waitFor();
    expect(await dialog.textContent()).not.toMatch(/macOS|WebM|System Settings/);
    const displayButton = dialog.getByTestId("display-choice");
    await displayButton.getByText("DP-9 (отключён — будет записан основной)").waitFor();

    const meter = dialog.getByRole("meter", { name: "Уровень сигнала микрофона" });
    // The fake microphone beeps: read the level until a beep lights bars.
    await meterLit(page);
    expect(await dialog.getByTestId("mic-signal").textContent()).toBe("Сигнал есть");
    expect(await meter.locator("[data-tone=success]").count()).toBeGreaterThan(0);
    await dialog.getByTestId("mic-meter").screenshot({ path: join(SHOTS, `first-run-meter-${theme}.png`) });
    expect(await overflowing(page, "[data-testid=first-run] *")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `first-run-recording-${theme}.png`) });

    await displayButton.click();
    const options = dialog.getByRole("option");
    expect(await options.allTextContents()).toEqual([
      "Основной экран (автоматически)",
      "Экран 1 — 2560×1440 · основной",
      "Экран 2 — 1920×1080",
    ]);
    await page.screenshot({ path: join(SHOTS, `first-run-displays-${theme}.png`) });
    // Escape closes the open menu, not the setup.
    await page.keyboard.press("Escape");
    await options.first().waitFor({ state: "detached" });
    expect(await setupDialog(page).count()).toBe(1);
    await displayButton.click();
    await options.nth(2).click();
    await displayButton.getByText("Экран 2 — 1920×1080").waitFor();
    expect((await stored(page)).recordingDisplay).toBe("HDMI-1");

    await dialog.getByTestId("mic-choice").click();
    // Access was granted for the meter, so the inputs carry their labels.
    const inputs = await dialog.getByRole("option").allTextContents();
    expect(inputs[0]).toBe("Микрофон по умолчанию");
    expect(inputs.length).toBeGreaterThan(1);
    expect(inputs.slice(1).every((label) => label !== "" && !/^Микрофон \d+$/.test(label))).toBe(true);
    await dialog.getByRole("option").nth(1).click();
    const chosen = (await stored(page)).micDeviceId as string;
    expect(chosen).not.toBe("");
    // The meter restarts on the chosen device and lights up again.
    await meterLit(page);

    await dialog.getByRole("button", { name: "Готово" }).click();
    await setupDialog(page).waitFor({ state: "detached" });
    expect((await stored(page)).onboardingSeen).toBe(true);
    await finish(page, problems);
  });
});

const SEVEN = ["1", "2", "3", "4", "5", "6", "7"].map((n) => `/home/anna/Снимки/shot-${n}.png`);

describe.each(THEMES)("bug report (%s)", WALK, (theme) => {
  const config = (): FakeIpcConfig => {
    const c = freshConfig(theme, {
      onboardingSeen: true,
      transcriptionEngine: "stt",
      coachName: "Аня",
      installId: "3f2a9c1e-77aa-4bbb-8ccc-0123456789ab",
      localSttCustomDir: "/home/anna/models/my-giga",
    });
    c.answers!["plugin:dialog|open"] = SEVEN;
    return c;
  };

  it("keeps five of seven screenshots, sends, and closes after the thanks", async () => {
    const { page, problems } = await open(config());
    await page.getByRole("button", { name: "Проблема" }).click();
    const dialog = page.getByRole("dialog", { name: "Сообщить о проблеме" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("bug-description");
    expect(await dialog.getByLabel("Ваше имя").inputValue()).toBe("Аня");
    const send = dialog.getByRole("button", { name: "Отправить" });
    expect(await send.isDisabled()).toBe(true);
    await page.screenshot({ path: join(SHOTS, `bug-report-idle-${theme}.png`) });

    await dialog.getByRole("button", { name: "Прикрепить скриншоты — до 5 штук" }).click();
    await dialog.getByRole("button", { name: "Скриншоты: 5 из 5 — изменить" }).waitFor();
    expect(await dialog.getByTestId("bug-error").textContent()).toBe("Можно прикрепить не больше 5 скриншотов.");
    expect(await dialog.getByTestId("bug-screenshots").locator("li").allTextContents()).toEqual(
      ["shot-1.png", "shot-2.png", "shot-3.png", "shot-4.png", "shot-5.png"],
    );
    const asked = await page.evaluate(() => window.__fakeIpc!.calls.find((c) => c.cmd === "plugin:dialog|open")!.args);
    expect(asked).toEqual({
      options: {
        multiple: true,
        title: "Скриншоты к отчёту",
        filters: [{ name: "Изображения", extensions: ["png", "jpg", "jpeg", "webp"] }],
      },
    });
    await dialog.getByLabel("Что пошло не так?").fill("Запись не стартует после паузы");
    expect(await overflowing(page, '[role="dialog"] *')).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `bug-report-too-many-${theme}.png`) });
    await dialog.getByRole("button", { name: "Убрать shot-5.png" }).click();
    expect(await dialog.getByTestId("bug-error").count()).toBe(1);

    // The send waits for the test; then the thanks stay for the delay and the dialog closes.
    await page.evaluate(() => {
      const w = window as unknown as { __finishSend?: (v: string) => void };
      window.__fakeIpc!.answer("send_bug_report", () => new Promise((r) => (w.__finishSend = r)));
    });
    await send.click();
    await dialog.locator("svg.animate-spin").waitFor();
    expect(await dialog.getByRole("button", { name: /Скриншоты: 4 из 5/ }).isDisabled()).toBe(true);
    await page.screenshot({ path: join(SHOTS, `bug-report-sending-${theme}.png`) });
    const args = await page.evaluate(() => window.__fakeIpc!.calls.find((c) => c.cmd === "send_bug_report")!.args!);
    expect(args.message).toBe("Запись не стартует после паузы");
    expect(args.reporter).toBe("Аня [3f2a9c1e]");
    expect(args.attachments).toEqual(SEVEN.slice(0, 4));
    expect(String(args.diagnostics).split("\n")).toEqual([
      "app: vantorel 2.6.1",
      "engine: stt",
      "localModel: custom:my-giga",
      "audioSource: both",
      "recordingMode: vad",
      `theme: ${theme}`,
      "lastError: —",
    ]);

    // The page's clock stands still from here on and moves only as the test says.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.evaluate(() => (window as unknown as { __finishSend: (v: string) => void }).__finishSend("id-1"));
    await dialog.getByText("Спасибо! Отчёт отправлен — разберёмся.").waitFor();
    expect(await dialog.getByRole("button", { name: "Отправить" }).count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, `bug-report-sent-${theme}.png`) });
    await page.clock.runFor(1599);
    expect(await dialog.count()).toBe(1);
    await page.clock.runFor(1);
    await dialog.waitFor({ state: "detached" });
    await finish(page, problems);
  });

  it("shows a failed send as the command said and keeps the text", async () => {
    const c = config();
    c.answers!.send_bug_report = { __error: "Не удалось отправить — проверьте интернет и попробуйте ещё раз. (Could not connect)" };
    const { page, problems } = await open(c);
    await page.getByRole("button", { name: "Проблема" }).click();
    const dialog = page.getByRole("dialog", { name: "Сообщить о проблеме" });
    await dialog.getByLabel("Ваше имя").fill("");
    await dialog.getByLabel("Что пошло не так?").fill("  Пропал звук");
    await dialog.getByRole("switch").click();
    await dialog.getByRole("button", { name: "Отправить" }).click();
    await dialog.getByTestId("bug-error").getByText("Не удалось отправить — проверьте интернет и попробуйте ещё раз. (Could not connect)").waitFor();
    expect(await dialog.getByLabel("Что пошло не так?").inputValue()).toBe("  Пропал звук");
    const args = await page.evaluate(() => window.__fakeIpc!.calls.find((c) => c.cmd === "send_bug_report")!.args!);
    expect(args).toEqual({ message: "  Пропал звук", reporter: "без имени [3f2a9c1e]", diagnostics: null, attachments: [] });
    expect(await page.getByTestId("error-banner").count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, `bug-report-error-${theme}.png`) });
    expect(problems.console.filter((m) => !m.includes("Не удалось отправить"))).toEqual([]);
    await page.close();
  });
});
