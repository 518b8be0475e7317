// The audio, recording, transcription, appearance, storage, privacy and updates sections on the
// settings page, against the fake page object: what each control writes, and how each looks.
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPage } from "./browser";
import { finish, LINUX_PLATFORM, servePages, SHOTS } from "./pages";
import type { FakeIpcConfig } from "./fake-ipc";

const pages = servePages();

const DISPLAYS = [
  { index: 0, id: 0, name: "HDMI-1", x: 0, y: 0, width: 1920, height: 1080, primary: true },
  { index: 1, id: 1, name: "DP-2", x: 1920, y: 0, width: 2560, height: 1440, primary: false },
];

const GIB = 1024 ** 3;
const AREAS = [
  { id: "videos", path: "/home/anna/Videos/Vantorel", bytes: 3 * GIB },
  { id: "transcripts", path: "/home/anna/Documents/Vantorel/Transcripts", bytes: 0.25 * GIB },
  { id: "history", path: "/home/anna/.local/share/com.vantorel.desktop/sessions", bytes: 0.25 * GIB },
  { id: "models", path: "/home/anna/.local/share/com.vantorel.desktop/models", bytes: 1.5 * GIB },
  { id: "logs", path: "/home/anna/.local/share/com.vantorel.desktop/recordings-meta", bytes: 0 },
];

const MODELS = [
  { id: "giga-am-v3-russian", label: "GigaAM v3", note: "русский, быстрый", sizeMb: 240, recommended: true, downloaded: true, path: "" },
  { id: "parakeet", label: "Parakeet", note: "многоязычная", sizeMb: 480, recommended: false, downloaded: false, path: "" },
];

const BASE_SETTINGS = {
  onboardingSeen: true,
  autoUpdate: false,
  transcriptionEngine: "local",
  videoQuality: "medium",
  videoFrameRate: 30,
  videoMaxHeight: 1080,
  // Written by the former "medium" preset.
  audioBitrateKbps: 160,
  recordingDisplay: "HDMI-1",
  micDeviceId: "alsa_input.usb-Blue_Yeti",
};

function config(theme: string, settings: Record<string, unknown> = {}, answers: Record<string, unknown> = {}): FakeIpcConfig {
  return {
    label: "main",
    files: { "settings.json": { ...BASE_SETTINGS, theme, ...settings } },
    answers: {
      "plugin:app|version": "2.6.1",
      "plugin:updater|check": null,
      platform_info: LINUX_PLATFORM,
      native_recording_probe: { backend: "x11", available: true, enginePath: null, encoders: [], displays: DISPLAYS, message: null },
      native_recording_microphones: [
        { id: "alsa_input.usb-Blue_Yeti", name: "Blue Yeti", isDefault: false },
        { id: "e3b0c44298fc1c14", name: "", isDefault: false },
      ],
      storage_usage: AREAS,
      local_stt_models: MODELS,
      diarize_status: { downloaded: false, sizeMb: 68, path: "" },
      ...answers,
    },
  };
}

async function openSettings(theme: string, settings: Record<string, unknown> = {}, answers: Record<string, unknown> = {}) {
  const opened = await openPage(pages.browser, { ipc: config(theme, settings, answers) });
  const { page } = opened;
  await page.goto(`${pages.server.origin}/index.html`);
  await page.locator("[data-ready=true]").waitFor();
  await page.getByRole("navigation").getByRole("button", { name: "Настройки" }).click();
  await page.locator("#s-updates").waitFor();
  return opened;
}

const section = (page: Page, id: string) => page.locator(`#${id}`);

async function openAdvanced(block: Locator) {
  const button = block.getByRole("button", { name: "Расширенные настройки" });
  if ((await button.getAttribute("aria-expanded")) !== "true") await button.click();
}

async function choose(block: Locator, field: string, option: string | RegExp) {
  await block.getByRole("button", { name: field, exact: true }).click();
  await block.getByRole("option", { name: option }).click();
}

/** The keys written to settings.json, in the order they were written. */
async function writes(page: Page): Promise<[string, unknown][]> {
  return page.evaluate(() =>
    window
      .__fakeIpc!.calls.filter((c) => c.cmd === "plugin:store|set")
      .map((c) => [c.args!.key as string, c.args!.value] as [string, unknown]),
  );
}

/** A text field by its accessible name (the field group carries the same name). */
const input = (block: Locator, name: string) => block.locator(`input[aria-label="${name}"]`);

async function stored(page: Page, key: string): Promise<unknown> {
  return page.evaluate((k) => window.__fakeIpc!.files["settings.json"][k], key);
}

async function waitStored(page: Page, key: string, value: unknown) {
  await page.waitForFunction(
    ([k, v]) => JSON.stringify(window.__fakeIpc!.files["settings.json"][k as string]) === JSON.stringify(v),
    [key, value] as const,
  );
}

async function calls(page: Page, cmd: string): Promise<unknown[]> {
  return page.evaluate((c) => window.__fakeIpc!.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
}

/** A picture of the whole block: the window grows for a moment so that a tall card fits. */
async function shoot(block: Locator, name: string) {
  const page = block.page();
  const size = page.viewportSize()!;
  const box = await block.boundingBox();
  if (box && box.height + 200 > size.height) await page.setViewportSize({ width: size.width, height: Math.ceil(box.height) + 200 });
  await block.scrollIntoViewIfNeeded();
  await block.screenshot({ path: join(SHOTS, `${name}.png`), animations: "disabled" });
  await page.setViewportSize(size);
}

describe.each(["dark", "light"])("settings sections (%s)", (theme) => {
  it("recording: a preset writes its four keys in order, and the older 160 kbps stays shown", async () => {
    const { page, problems } = await openSettings(theme);
    const block = section(page, "s-recording");
    await block.getByRole("button", { name: "Экран для записи" }).waitFor();
    expect(await block.getByRole("button", { name: "Экран для записи" }).textContent()).toBe("Экран 1 — 1920×1080 · основной");
    expect(await block.getByRole("button", { name: "Пресет качества" }).textContent()).toBe("Высокое · 1080p · ≈2,5 ГБ/час");
    await openAdvanced(block);
    expect(await block.getByRole("button", { name: "Битрейт аудио" }).textContent()).toBe("160 kbps");
    expect(await block.getByText("Что записывать").count()).toBe(0);
    await shoot(block, `settings-recording-${theme}`);

    await block.getByRole("button", { name: "Битрейт аудио" }).click();
    expect(await block.getByRole("option").allTextContents()).toEqual(["128 kbps", "160 kbps", "192 kbps", "256 kbps"]);
    await shoot(block, `settings-recording-bitrates-${theme}`);
    await page.keyboard.press("Escape");

    const earlier = (await writes(page)).length;
    await choose(block, "Пресет качества", /^Эконом/);
    await waitStored(page, "audioBitrateKbps", 128);
    expect((await writes(page)).slice(earlier)).toEqual([
      ["videoQuality", "economy"],
      ["videoFrameRate", 30],
      ["videoMaxHeight", 480],
      ["audioBitrateKbps", 128],
    ]);
    expect(await block.getByRole("button", { name: "Битрейт аудио" }).textContent()).toBe("128 kbps");

    // The medium preset writes a rate the field offers.
    await choose(block, "Пресет качества", /^Высокое/);
    await waitStored(page, "videoQuality", "medium");
    await waitStored(page, "audioBitrateKbps", 192);
    expect(await block.getByRole("button", { name: "Битрейт аудио" }).textContent()).toBe("192 kbps");

    // One detail changed by hand keeps the preset shown.
    await choose(block, "Частота кадров", "60 fps");
    await waitStored(page, "videoFrameRate", 60);
    expect(await block.getByRole("button", { name: "Пресет качества" }).textContent()).toBe("Высокое · 1080p · ≈2,5 ГБ/час");

    await input(block, "Папка для записей").fill("/media/anna/disk/записи");
    await waitStored(page, "recordingsDir", "/media/anna/disk/записи");
    expect(await page.locator("body").textContent()).not.toMatch(/[A-Z]:\\|Видео\\|Документы\\/);
    await finish(page, problems);
  });

  it("recording: a display no longer connected stays chosen as an extra option", async () => {
    const { page, problems } = await openSettings(theme, { recordingDisplay: "DP-9" });
    const block = section(page, "s-recording");
    const field = block.getByRole("button", { name: "Экран для записи" });
    await field.waitFor();
    expect(await field.textContent()).toBe("DP-9 (отключён — пишется основной)");
    await field.click();
    expect(await block.getByRole("option").allTextContents()).toEqual([
      "Основной экран",
      "Экран 1 — 1920×1080 · основной",
      "Экран 2 — 2560×1440",
      "DP-9 (отключён — пишется основной)",
    ]);
    await block.getByRole("option", { name: "Основной экран" }).click();
    await waitStored(page, "recordingDisplay", "");
    await finish(page, problems);
  });

  it("audio: the mode shows its own fields, the system source hides the microphone", async () => {
    const { page, problems } = await openSettings(theme);
    const block = section(page, "s-audio");
    expect(await block.getByRole("button", { name: "Микрофон" }).textContent()).toBe("Blue Yeti");
    await block.getByRole("button", { name: "Микрофон" }).click();
    expect(await block.getByRole("option").allTextContents()).toEqual(["По умолчанию", "Blue Yeti", "Микрофон e3b0c4"]);
    await block.getByRole("option", { name: "Микрофон e3b0c4" }).click();
    await waitStored(page, "micDeviceId", "e3b0c44298fc1c14");
    // A microphone without a name shows as the default in the field.
    expect(await block.getByRole("button", { name: "Микрофон" }).textContent()).toBe("По умолчанию");

    expect(await block.getByText("Длина пре-ролл буфера").count()).toBe(0);
    await block.getByRole("button", { name: "Старт / стоп по хоткею" }).click();
    await waitStored(page, "recordingMode", "hotkey");
    await block.getByText("Alt+R начинает фрагмент", { exact: false }).waitFor();
    await block.getByText("Сколько секунд до нажатия Alt+R добавить в начало фрагмента.").waitFor();
    await block.getByRole("button", { name: "Мгновенный захват" }).click();
    await block.getByText("Длина захвата").waitFor();
    expect(await block.getByText("Длина пре-ролл буфера").count()).toBe(0);
    await block.getByRole("switch", { name: "Очищать буфер после захвата" }).click();
    await waitStored(page, "clearBufferAfterCapture", true);

    await openAdvanced(block);
    await block.getByRole("switch", { name: "Разбивать на чанки" }).click();
    await waitStored(page, "chunkingEnabled", false);
    expect(await block.getByRole("slider", { name: "Длина чанка" }).isDisabled()).toBe(true);
    await block.getByRole("slider", { name: "Порог тишины" }).fill("1.3");
    await waitStored(page, "micSilenceSeconds", 1.3);
    await shoot(block, `settings-audio-${theme}`);

    await choose(block, "Источник звука", "Только системный звук");
    await waitStored(page, "audioSource", "system");
    expect(await block.getByRole("button", { name: "Микрофон" }).count()).toBe(0);
    expect(await stored(page, "micDeviceId")).toBe("e3b0c44298fc1c14");
    await finish(page, problems);
  });

  it("transcription: engines switch their fields; server fields are trimmed, the own folder is not", async () => {
    const { page, problems } = await openSettings(theme);
    const block = section(page, "s-transcription");
    await block.getByTestId("model-card-giga-am-v3-russian").waitFor();
    await openAdvanced(block);
    await block.getByTestId("model-card-parakeet").waitFor();
    await input(block, "Своя модель (папка)").fill(" /home/anna/models/my model ");
    await waitStored(page, "localSttCustomDir", " /home/anna/models/my model ");
    await block.getByRole("slider", { name: "Потоки CPU fallback" }).fill("6");
    await waitStored(page, "localSttThreads", 6);
    expect(await block.getByRole("button", { name: "Основной язык" }).textContent()).toBe("Русский");
    await shoot(block, `settings-transcription-local-${theme}`);
    expect(await block.textContent()).not.toMatch(/DirectML|C:\\|Документы\\/);

    await block.getByRole("button", { name: /^Облако/ }).click();
    await waitStored(page, "transcriptionEngine", "stt");
    expect(await block.getByTestId("speech-models").count()).toBe(0);
    expect(await input(block, "Своя модель (папка)").count()).toBe(0);
    expect(await input(block, "API-ключ STT-сервера").count()).toBe(0);
    await input(block, "STT-модель").fill("  Systran/faster-whisper-large-v3 ");
    await waitStored(page, "sttModel", "Systran/faster-whisper-large-v3");
    await input(block, "Свой STT-сервер (опционально)").fill(" http://127.0.0.1:8000/v1 ");
    await waitStored(page, "sttBaseUrl", "http://127.0.0.1:8000/v1");
    await input(block, "API-ключ STT-сервера").fill(" sk-local ");
    await waitStored(page, "sttApiKey", "sk-local");
    expect(await input(block, "API-ключ STT-сервера").getAttribute("type")).toBe("password");
    await choose(block, "Основной язык", "English");
    await waitStored(page, "sttLanguage", "en");
    await shoot(block, `settings-transcription-online-${theme}`);
    // The stored values of the other engine stay.
    expect(await stored(page, "localSttCustomDir")).toBe(" /home/anna/models/my model ");
    await finish(page, problems);
  });

  it("transcription: opening the page with the online engine still picks a downloaded local model", async () => {
    const { page, problems } = await openSettings(theme, {
      transcriptionEngine: "stt",
      localSttModelId: "parakeet",
    });
    await waitStored(page, "localSttModelId", "giga-am-v3-russian");
    expect(await section(page, "s-transcription").getByTestId("speech-models").count()).toBe(0);
    await finish(page, problems);
  });

  it("appearance: swatches, own colour and sliders write their keys", async () => {
    const { page, problems } = await openSettings(theme, { accentColor: "#3B82F6", overlayOpacity: 0.6 });
    const block = section(page, "s-appearance");
    expect(await block.getByRole("button", { name: "Цвет #3b82f6" }).getAttribute("aria-pressed")).toBe("true");
    expect(await block.getByRole("slider", { name: "Прозрачность оверлея" }).inputValue()).toBe("60");
    await block.getByText("60%").waitFor();
    await shoot(block, `settings-appearance-${theme}`);
    await block.getByRole("slider", { name: "Прозрачность оверлея" }).fill("45");
    await waitStored(page, "overlayOpacity", 0.45);
    await block.getByRole("slider", { name: "Размер текста в заметках" }).fill("18");
    await waitStored(page, "notesFontSize", 18);
    await input(block, "Свой цвет").fill("#A1B2C3");
    await waitStored(page, "accentColor", "#a1b2c3");
    await block.getByRole("button", { name: "Цвет #8b5cf6" }).click();
    await waitStored(page, "accentColor", "#8b5cf6");
    await choose(block, "Тема", "Как в системе");
    await waitStored(page, "theme", "system");
    await finish(page, problems);
  });

  it("storage: the bar splits by share, rows open their folders, logs clear and recount", async () => {
    const { page, problems } = await openSettings(theme);
    const block = section(page, "s-storage");
    const bar = block.getByRole("progressbar", { name: "Распределение занятого места" });
    await bar.waitFor();
    // Segments grow from zero to their shares.
    await page.waitForFunction(() => document.querySelector<HTMLElement>('[data-testid=storage-bar] [data-area=videos]')?.style.width === "60%");
    const widths = await bar.locator("[data-area]").evaluateAll((els) => els.map((e) => `${e.getAttribute("data-area")} ${(e as HTMLElement).style.width}`));
    expect(widths).toEqual(["videos 60%", "transcripts 5%", "history 5%", "models 30%"]);
    await block.getByText("Всего: 5.00 ГБ").waitFor();
    expect(await block.getByTestId("storage-areas").locator("[data-area]").count()).toBe(5);
    expect(await block.getByRole("button", { name: /^Очистить/ }).count()).toBe(0);
    await shoot(bar, `settings-storage-bar-${theme}`);
    await shoot(block, `settings-storage-${theme}`);

    // A click on the row, wherever it lands, opens the folder (here on the size, right of the
    // label); so does Enter on the row's button.
    const rows = block.getByTestId("storage-areas");
    const row = rows.locator("[data-area=models]");
    const size = await row.getByText("1.50 ГБ").boundingBox();
    const box = await row.boundingBox();
    await row.click({ position: { x: size!.x - box!.x + 4, y: size!.y - box!.y + 4 } });
    expect(await calls(page, "open_dir")).toEqual([{ path: AREAS[3].path }]);
    await rows.locator("[data-area=videos] button").focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__fakeIpc!.calls.filter((c) => c.cmd === "open_dir").length === 2);
    expect((await calls(page, "open_dir"))[1]).toEqual({ path: AREAS[0].path });

    // The logs fill up; a recount shows the trash button; clearing asks for the usage again.
    await page.evaluate((areas) => window.__fakeIpc!.answer("storage_usage", areas), AREAS.map((a) => (a.id === "logs" ? { ...a, bytes: 5 * 1024 * 1024 } : a)));
    await block.getByRole("button", { name: "Пересчитать" }).click();
    const trash = block.getByRole("button", { name: /^Очистить: ffmpeg-логи/ });
    await trash.waitFor();
    await rows.locator("[data-area=logs]").getByText("5 МБ").waitFor();
    // Two controls side by side: Tab goes from the row's own button to its trash button.
    await rows.locator("[data-area=logs] button").first().focus();
    await page.keyboard.press("Tab");
    expect(await trash.evaluate((el) => el === document.activeElement)).toBe(true);
    await shoot(rows, `settings-storage-clear-${theme}`);
    await page.evaluate(() => window.__fakeIpc!.answer("storage_clear_logs", { __error: "идёт запись — очистка логов сейчас недоступна" }));
    const before = (await calls(page, "storage_usage")).length;
    await trash.click();
    await page.waitForFunction(() => window.__fakeIpc!.calls.some((c) => c.cmd === "storage_clear_logs"));
    expect((await calls(page, "storage_usage")).length).toBe(before);
    expect(await calls(page, "open_dir")).toHaveLength(2);
    await page.evaluate((areas) => {
      window.__fakeIpc!.answer("storage_clear_logs", null);
      window.__fakeIpc!.answer("storage_usage", areas);
    }, AREAS);
    await trash.click();
    await trash.waitFor({ state: "detached" });
    expect((await calls(page, "storage_usage")).length).toBe(before + 1);
    await finish(page, problems);
  });

  it("privacy and updates: the switch writes and reaches the shell; a manual check reports", async () => {
    const { page, problems } = await openSettings(theme);
    const privacy = section(page, "s-privacy");
    await privacy.getByText("нельзя скрыть от записи экрана", { exact: false }).waitFor();
    await shoot(privacy, `settings-privacy-${theme}`);
    await privacy.getByRole("switch", { name: "Скрывать приложение от записи экрана" }).click();
    await waitStored(page, "contentProtection", false);
    expect(await calls(page, "set_content_protection")).toEqual([{ enabled: false }]);

    const updates = section(page, "s-updates");
    await updates.getByText("Текущая версия: 2.6.1").waitFor();
    expect(await updates.getByRole("button", { name: "Apple Silicon" }).count()).toBe(0);
    await shoot(updates, `settings-updates-${theme}`);
    await updates.getByRole("switch", { name: "Автоматически проверять обновления" }).click();
    await waitStored(page, "autoUpdate", true);
    await updates.getByRole("button", { name: "Проверить сейчас" }).click();
    await updates.getByText("У вас последняя версия").waitFor();
    expect(await updates.getByText("Текущая версия").count()).toBe(0);
    await finish(page, problems);
  });

  it("updates: a failed check in the background keeps the version shown; the user's own failed check says why", async () => {
    const { page, problems } = await openSettings(theme);
    const updates = section(page, "s-updates");
    await updates.getByText("Текущая версия: 2.6.1").waitFor();
    // Switching automatic checks on starts the frame's background check; it fails while this section is shown.
    await page.evaluate(() => {
      window.__fakeIpc!.answer("plugin:updater|check", () => new Promise((_, reject) => ((window as unknown as { failCheck: (e: string) => void }).failCheck = reject)));
    });
    await updates.getByRole("switch", { name: "Автоматически проверять обновления" }).click();
    await page.waitForFunction(() => "failCheck" in window);
    await page.evaluate(() => (window as unknown as { failCheck: (e: string) => void }).failCheck("сервер обновлений недоступен"));
    // Nothing on screen tells of a background failure: two frames after it, any render it caused is drawn.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await updates.getByText("Текущая версия: 2.6.1").waitFor();
    expect(await updates.getByText("Не удалось проверить", { exact: false }).count()).toBe(0);

    await page.evaluate(() => window.__fakeIpc!.answer("plugin:updater|check", { __error: "сервер обновлений недоступен" }));
    await updates.getByRole("button", { name: "Проверить сейчас" }).click();
    await updates.getByText("Не удалось проверить: сервер обновлений недоступен").waitFor();
    await shoot(updates, `settings-updates-failed-${theme}`);
    await finish(page, problems);
  });
});
