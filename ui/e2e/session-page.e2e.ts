/**
 * The session page in the real control panel and session engine, on the fake page object, with
 * the capture, recognizer, meter and assistant scripted (e2e/session-page/page.tsx).
 */
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { OUT_DIR, cspViolations, openPage } from "./browser";
import { LINUX_PLATFORM, overflowing, servePages, SHOTS } from "./pages";

const URL_PATH = "/e2e/session-page/index.html";

const pages = servePages({ root: join(OUT_DIR, "session-page-dist"), fallback: URL_PATH });

const MICS = [
  { id: "alsa_input.usb-mic", name: "USB Microphone", isDefault: false },
  { id: "alsa_input.pci-builtin", name: "Встроенный микрофон", isDefault: true },
];

async function open(theme: "dark" | "light", settings: Record<string, unknown> = {}) {
  const opened = await openPage(pages.browser, {
    ipc: {
      label: "main",
      files: {
        "settings.json": {
          theme,
          onboardingSeen: true,
          autoUpdate: false,
          transcriptionEngine: "stt",
          zenroApiKey: "sk-test",
          recordingMode: "vad",
          micDeviceId: "alsa_input.usb-mic",
          ...settings,
        },
        "contexts.json": {},
      },
      answers: {
        "plugin:app|version": "2.6.1",
        platform_info: LINUX_PLATFORM,
        local_stt_models: [],
        native_recording_probe: { backend: "x11", available: true, enginePath: "/usr/bin/ffmpeg", encoders: ["libx264"], displays: [], message: null },
        native_recording_microphones: MICS,
        native_recording_is_active: true,
        is_notes_window_visible: false,
        toggle_overlay: true,
      },
    },
  });
  await opened.page.goto(`${pages.server.origin}${URL_PATH}`);
  await opened.page.getByTestId("session-page").waitFor();
  await opened.page.getByText("v2.6.1").waitFor();
  return opened;
}

const widths = (page: Page) =>
  page.getByTestId("level-fill").evaluateAll((els) => els.map((e) => (e as HTMLElement).style.width));

const status = (page: Page) => page.getByTestId("session-page").getAttribute("data-status");

describe.each(["dark", "light"] as const)("session page (%s)", (theme) => {
  it("idle, a session under way, paused and stopped", async () => {
    const { page, problems } = await open(theme);
    const bar = page.getByTestId("control-bar");

    // Idle.
    await page.getByText("Начните сессию, чтобы записывать и расшифровывать речь.").waitFor();
    await page.getByText("Нажмите «Подсказать» или задайте вопрос ниже — советы и ответы придут одной лентой, новые сверху.").waitFor();
    expect(await page.getByTestId("context-chip").textContent()).toBe("Без контекста");
    expect(await page.getByTestId("model-row").innerText()).toContain("Alt+1");
    expect(await page.getByTestId("level-meter").count()).toBe(0);
    expect(await page.getByTestId("diag-line").count()).toBe(0);
    expect(await overflowing(page, "[data-testid=session-page] *", ".truncate, .overflow-y-auto, .overflow-x-auto")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `session-idle-${theme}.png`) });

    // The microphone menu: the chosen device checked, the default one tagged.
    await page.getByRole("button", { name: "Выбрать микрофон" }).click();
    const menu = page.getByRole("menu", { name: "Микрофон" });
    await menu.getByText("USB Microphone").waitFor();
    expect(await menu.getByRole("menuitemradio", { checked: true }).innerText()).toContain("USB Microphone");
    expect(await menu.getByRole("menuitemradio", { name: /Встроенный/ }).innerText()).toContain("по умолчанию");
    await page.screenshot({ path: join(SHOTS, `session-mic-menu-${theme}.png`) });
    await page.getByTestId("feed").click();
    expect(await menu.count()).toBe(0);

    // Start through the context dialog with a typed context.
    await bar.getByRole("button", { name: "Начать сессию" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Начать без контекста" }).waitFor();
    await dialog.getByLabel("Вводные для AI").fill("Мок-собес на Junior Frontend.\nПроверить замыкания и event loop.");
    await dialog.getByRole("button", { name: "Начать сессию" }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=session-page]")?.getAttribute("data-status") === "recording");
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await page.getByTestId("context-chip").textContent()).toBe("Мок-собес на Junior Frontend. Проверить ");
    expect(await bar.getByRole("button", { name: "Захватить" }).count()).toBe(0);
    await page.getByText("Слушаю… речь появится здесь после первой фразы.").waitFor();
    await page.getByText("речь пока не детектировалась").waitFor();

    // The meters move.
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=level-fill]").length === 2);
    const first = await widths(page);
    await page.waitForFunction(
      (before) => [...document.querySelectorAll<HTMLElement>("[data-testid=level-fill]")].some((e, i) => e.style.width !== before[i]),
      first,
    );

    // Transcript lines of both sides and the line being recognised.
    await page.evaluate(() => {
      const s = window.__sessionScript!;
      s.say("student", "Здравствуйте! Расскажите немного о себе и о последнем проекте.", 1);
      s.say("coach", "Я фронтенд-разработчик, три года пишу на React, последний проект — личный кабинет банка.");
      s.say("student", "Хорошо. Что такое замыкание в JavaScript и где вы его применяли?", 2);
    });
    await page.getByText("Что такое замыкание в JavaScript и где вы его применяли?").waitFor();
    await page.evaluate(() => window.__sessionScript!.interim("Замыкание — это когда функция"));
    await page.getByTestId("interim").waitFor();
    expect(await page.getByTestId("diag-line").innerText()).toContain("Сегменты: отправлено 3 · распознано 3");
    expect(await page.getByText("речь пока не детектировалась").count()).toBe(0);

    // Rename the first voice.
    await page.getByRole("button", { name: "Спикер 1" }).click();
    const editor = page.getByPlaceholder("Спикер 1");
    expect(await editor.evaluate((e) => e === document.activeElement)).toBe(true);
    await editor.fill("Анна");
    await editor.press("Enter");
    await page.getByRole("button", { name: "Анна" }).waitFor();
    expect(await page.getByRole("button", { name: "Спикер 2" }).count()).toBe(1);

    // A hint batch, then an answer above it.
    await page.getByRole("button", { name: "Подсказать" }).click();
    await page.getByTestId("feed-batch").getByText("Упомяните утечки памяти в обработчиках").waitFor();
    await page.getByTestId("transcript-marker").waitFor();
    const ask = page.getByPlaceholder("Вопрос ассистенту…");
    await ask.fill("Как объяснить замыкание просто?");
    await ask.press("Enter");
    await page.getByTestId("feed-answer").getByText("приватные данные модуля").waitFor();
    expect(await ask.inputValue()).toBe("");
    const cards = await page.getByTestId("feed").locator("> div").evaluateAll((els) => els.map((e) => e.getAttribute("data-testid")));
    expect(cards).toEqual(["feed-answer", "feed-batch"]);
    expect(await page.getByRole("button", { name: "Подробнее" }).count()).toBe(1);
    expect(await page.getByTestId("diag-line").innerText()).toContain("Потрачено: 0.84 ₽");

    // Four screenshots attached: "Скрин" is disabled.
    await page.evaluate(() => {
      const colours = ["#14b8a6", "#3b82f6", "#eab308", "#8b5cf6"];
      const images = colours.map((c) => {
        const canvas = document.createElement("canvas");
        canvas.width = 64;
        canvas.height = 40;
        const g = canvas.getContext("2d")!;
        g.fillStyle = c;
        g.fillRect(0, 0, 64, 40);
        g.fillStyle = "#ffffff";
        g.fillRect(8, 8, 30, 4);
        g.fillRect(8, 16, 44, 4);
        return canvas.toDataURL("image/png");
      });
      let n = 0;
      window.__fakeIpc!.answer("take_last_capture", () => images[n++ % images.length]);
    });
    for (let i = 1; i <= 4; i++) {
      await page.evaluate(() => window.__fakeIpc!.emit("snip:ready"));
      await page.getByText(`${i}/4 · добавьте вопрос`).waitFor();
    }
    expect(await page.getByRole("button", { name: "Скрин", exact: true }).isDisabled()).toBe(true);
    expect(await page.getByTestId("snip-button").getAttribute("data-hint")).toBe("Максимум 4 скриншота на один вопрос");
    expect(await page.getByRole("button", { name: "Спросить" }).isEnabled()).toBe(true);
    await page.getByRole("button", { name: "Пауза" }).hover();
    await page.mouse.move(0, 0);
    expect(await overflowing(page, "[data-testid=session-page] *", ".truncate, .overflow-y-auto, .overflow-x-auto")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `session-recording-${theme}.png`) });

    // Sending the screenshots alone clears the strip and gives an answer with previews.
    await page.getByRole("button", { name: "Спросить" }).click();
    await page.getByAltText("прикреплённая область экрана 4").waitFor();
    expect(await page.getByTestId("snip-strip").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Скрин", exact: true }).isEnabled()).toBe(true);

    // Pause and resume.
    await page.getByRole("button", { name: "Пауза" }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=session-page]")?.getAttribute("data-status") === "paused");
    await page.getByRole("button", { name: "Продолжить" }).waitFor();
    await page.screenshot({ path: join(SHOTS, `session-paused-${theme}.png`) });
    await page.getByRole("button", { name: "Продолжить" }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=session-page]")?.getAttribute("data-status") === "recording");

    // Stop: the saved banner names the recording and the report.
    await page.evaluate(() =>
      window.__fakeIpc!.answer("native_recording_stop", {
        id: "2026-12-17_10-00-00",
        path: "/home/u/Видео/Vantorel/2026-12-17_10-00-00.mp4",
        manifestPath: "",
        completed: true,
        sizeBytes: 1000,
        error: null,
      }),
    );
    await page.evaluate(() => window.__fakeIpc!.answer("save_transcript", "/home/u/Видео/Vantorel/2026-12-17_10-00-00.md"));
    await bar.getByRole("button", { name: "Стоп" }).click();
    await page.getByTestId("saved-banner").waitFor();
    expect(await status(page)).toBe("idle");
    expect(await page.getByTestId("saved-banner").innerText()).toContain("Сохранено: 2026-12-17_10-00-00.mp4 + отчёт .md");
    await page.getByRole("button", { name: "Показать в папке" }).click();
    await page.waitForFunction(() => window.__fakeIpc!.calls.some((c) => c.cmd === "reveal_in_folder"));
    await page.screenshot({ path: join(SHOTS, `session-saved-${theme}.png`) });

    expect(await cspViolations(page)).toEqual([]);
    expect(problems.console).toEqual([]);
    await page.close();
  });

  it("collapses the transcript, drags the panes and keeps the sizes", async () => {
    const { page, problems } = await open(theme, { recordingMode: "hotkey" });
    const area = (await page.getByTestId("work-area").boundingBox())!;
    const handle = (await page.getByTestId("split-vertical").boundingBox())!;
    await page.mouse.move(handle.x + 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(area.x + area.width * 0.3, handle.y + handle.height / 2, { steps: 4 });
    await page.mouse.move(area.x + 5, handle.y + handle.height / 2, { steps: 4 });
    await page.mouse.up();
    expect(Number(await page.evaluate(() => localStorage.getItem("ui:session-split")))).toBe(22);

    const column = (await page.getByTestId("right-column").boundingBox())!;
    const bar = (await page.getByTestId("split-horizontal").boundingBox())!;
    await page.mouse.move(bar.x + bar.width / 2, bar.y + 2);
    await page.mouse.down();
    await page.mouse.move(bar.x + bar.width / 2, column.y + column.height * 0.6, { steps: 4 });
    await page.mouse.up();
    const notes = Number(await page.evaluate(() => localStorage.getItem("ui:session-notes")));
    expect(notes).toBeGreaterThan(38);
    expect(notes).toBeLessThan(42);

    await page.locator("[data-hint='Свернуть транскрипт — останутся лента AI и заметки']").click();
    await page.getByTestId("transcript-collapsed").waitFor();
    expect(await page.getByTestId("split-vertical").count()).toBe(0);
    const right = (await page.getByTestId("right-column").boundingBox())!;
    expect(right.width).toBeGreaterThan(area.width - 60);
    await page.screenshot({ path: join(SHOTS, `session-collapsed-${theme}.png`) });

    // Back on the page after another one: the sizes and the collapse come from storage.
    const nav = page.getByRole("navigation");
    await nav.getByRole("button", { name: "История" }).click();
    await page.getByTestId("session-page").waitFor({ state: "detached" });
    await nav.getByRole("button", { name: "Сессия" }).click();
    await page.getByTestId("transcript-collapsed").waitFor();
    const pane = (await page.getByTestId("notes-pane").boundingBox())!;
    const col = (await page.getByTestId("right-column").boundingBox())!;
    expect(Math.abs(pane.height / col.height - notes / 100)).toBeLessThan(0.02);
    expect(problems.console).toEqual([]);
    await page.close();
  });
});
