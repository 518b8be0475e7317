import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { openPage } from "./browser";
import { finish, LINUX_PLATFORM, overflowing, servePages, SHOTS } from "./pages";
import type { FakeIpcConfig } from "./fake-ipc";

const pages = servePages();

const THEMES = ["dark", "light"] as const;
const UPDATE = {
  rid: 1,
  currentVersion: "2.6.1",
  version: "2.7.0",
  date: "2026-12-01T10:00:00Z",
  body: "Обновление **сильно** ускоряет запуск.\n- Меньше памяти\n- Новые подсказки",
  rawJson: {},
};

function config(theme: string, over: { answers?: Record<string, unknown>; files?: Record<string, Record<string, unknown>> } = {}): FakeIpcConfig {
  return {
    label: "main",
    files: {
      "settings.json": { theme, onboardingSeen: true, autoUpdate: true, transcriptionEngine: "stt" },
      ...(over.files ?? {}),
    },
    answers: {
      "plugin:app|version": "2.6.1",
      platform_info: LINUX_PLATFORM,
      local_stt_models: [],
      "plugin:updater|check": null,
      ...(over.answers ?? {}),
    },
  };
}

async function open(theme: string, over: Parameters<typeof config>[1] = {}) {
  const opened = await openPage(pages.browser, { ipc: config(theme, over) });
  await opened.page.goto(`${pages.server.origin}/index.html`);
  await opened.page.locator("[data-ready=true]").waitFor();
  await opened.page.getByText("v2.6.1").waitFor();
  return opened;
}

describe.each(THEMES)("control panel frame (%s)", (theme) => {
  it("shows the five pages in the sidebar with the version", async () => {
    const { page, problems } = await open(theme);
    const nav = page.getByRole("navigation");
    expect(await nav.getByRole("button").allTextContents()).toEqual(["Сессия", "Контексты", "Заметки", "История", "Настройки"]);
    expect(await nav.getByRole("button", { name: "Сессия" }).getAttribute("aria-current")).toBe("page");
    expect(await page.getByTestId("update-bar").count()).toBe(0);
    const sidebar = await page.locator("aside").boundingBox();
    expect(sidebar!.width).toBe(80);
    expect(await overflowing(page, "main *, aside *")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `frame-${theme}.png`) });
    await finish(page, problems);
  });

  it("shows a download under way in the update bar", async () => {
    const { page, problems } = await open(theme, {
      answers: {
        "plugin:updater|check": UPDATE,
        "plugin:updater|download": {
          __stream: [
            { event: "Started", data: { contentLength: 1000 } },
            { event: "Progress", data: { chunkLength: 370 } },
          ],
          __hold: true,
        },
      },
    });
    const bar = page.getByTestId("update-bar");
    await bar.getByText("Загрузка").waitFor();
    const fill = await bar.locator("div[style]").getAttribute("style");
    expect(fill).toContain("width: 37%");
    await page.locator("aside").screenshot({ path: join(SHOTS, `frame-update-downloading-${theme}.png`) });
    await finish(page, problems);
  });

  it("offers the downloaded update and its notes first in what's new", async () => {
    const { page, problems } = await open(theme, {
      answers: {
        "plugin:updater|check": UPDATE,
        "plugin:updater|download": { __stream: [{ event: "Started", data: {} }, { event: "Finished" }], __result: 2 },
      },
    });
    const bar = page.getByTestId("update-bar");
    await bar.getByRole("button", { name: "Обновить" }).waitFor();
    await page.locator("aside").screenshot({ path: join(SHOTS, `frame-update-ready-${theme}.png`) });
    await bar.getByRole("button", { name: "v2.7.0" }).click();
    const dialog = page.getByRole("dialog", { name: "Что нового" });
    await dialog.waitFor();
    const entries = dialog.getByTestId("whats-new-entry");
    expect(await entries.count()).toBe(8);
    expect(await entries.first().textContent()).toContain("ещё не установлено");
    expect(await entries.nth(1).textContent()).toContain("v2.3.3");
    await page.screenshot({ path: join(SHOTS, `frame-whats-new-${theme}.png`) });
    await dialog.getByRole("button", { name: "Понятно" }).click();
    expect(await page.getByRole("dialog").count()).toBe(0);
    await finish(page, problems);
  });

  it("reports a failed install in the error banner and lets it be dismissed", async () => {
    const { page, problems } = await open(theme, {
      answers: {
        "plugin:updater|check": UPDATE,
        "plugin:updater|download": { __stream: [], __result: 2 },
        "plugin:updater|install": { __error: "обновление отклонено: подпись обновления не совпадает с пакетом" },
      },
    });
    await page.getByRole("button", { name: "Обновить" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe(
      "Не удалось установить обновление: обновление отклонено: подпись обновления не совпадает с пакетом",
    );
    const box = await alert.boundingBox();
    const main = await page.locator("main").boundingBox();
    expect(Math.round(box!.x - main!.x)).toBe(16);
    expect(Math.round(box!.y - main!.y)).toBe(12);
    expect(await alert.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(20, 20, 20)");
    await page.screenshot({ path: join(SHOTS, `frame-error-banner-${theme}.png`) });
    await page.getByRole("button", { name: "Закрыть" }).click();
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.getByRole("button", { name: "Обновить" }).waitFor();
    expect(problems.console.filter((m) => !m.includes("обновление отклонено"))).toEqual([]);
    await page.close();
  });

  it("warns a translated build with the installer link", async () => {
    const { page, problems } = await open(theme, { answers: { platform_info: { ...LINUX_PLATFORM, os: "macos", translated: true } } });
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toContain("Установлена версия для процессоров Intel");
    await alert.getByRole("button", { name: "скачать" }).click();
    const opened = await page.evaluate(() => window.__fakeIpc!.calls.filter((c) => c.cmd === "plugin:opener|open_url"));
    expect(opened[0].args!.url).toMatch(/\/Vantorel-aarch64\.dmg$/);
    await page.screenshot({ path: join(SHOTS, `frame-translated-banner-${theme}.png`) });
    await finish(page, problems);
  });
});

const CONTEXTS = [
  { id: "c1", title: "Frontend Junior · алгоритмы + вёрстка", body: "Мок-собес на Junior Frontend. Проверить основы JS (замыкания, event loop), вёрстку по макету, умение рассуждать вслух.", updatedAt: 3 },
  { id: "c2", title: "Системный дизайн", body: "Разбор архитектуры ленты новостей: кэши, очереди, шардирование.", updatedAt: 2 },
];

describe.each(THEMES)("contexts page (%s)", (theme) => {
  it("edits the newest preset and shows a failed write", async () => {
    const { page, problems } = await open(theme, {
      files: { "contexts.json": { contexts: CONTEXTS } },
      answers: { "plugin:store|save": { __error: "contexts.json: нет места на диске" } },
    });
    await page.getByRole("navigation").getByRole("button", { name: "Контексты" }).click();
    await page.getByText("Редактирование контекста").waitFor();
    expect(await page.getByLabel("Название").inputValue()).toBe(CONTEXTS[0].title);
    expect(await overflowing(page, "main *, aside *")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `contexts-${theme}.png`) });
    await page.getByLabel("Вводные для AI").fill("Новые вводные");
    await page.getByRole("button", { name: "Сохранить" }).click();
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").textContent()).toContain("Не удалось сохранить контексты: contexts.json: нет места на диске");
    await page.screenshot({ path: join(SHOTS, `contexts-write-failed-${theme}.png`) });
    await finish(page, problems);
  });
});

const started = new Date(2026, 2, 12, 14, 5).getTime();
const SESSIONS = [
  {
    id: "session-2",
    startedAtMs: started,
    endedAtMs: started + 1_500_000,
    durationSec: 1500,
    title: "Собес в Acme · Frontend",
    videoPath: "/home/u/Видео/Vantorel/2026-03-12_14-05-00.mp4",
    context: "Мок-собес на Junior Frontend.",
    notes: "Спросить про команду",
    reportMd: "# Отчёт",
    transcript: [
      { id: "t1", at: "00:00:05", speaker: "student", voice: 1, text: "Расскажите о себе." },
      { id: "t2", at: "00:00:12", speaker: "coach", text: "Я фронтенд-разработчик, три года с React." },
      { id: "t3", at: "00:00:20", speaker: "student", text: "", marker: "suggestion" },
      { id: "t4", at: "00:00:31", speaker: "student", voice: 2, text: "Что такое замыкание?" },
    ],
    suggestions: [{ id: "b1-0", at: "14:05:21", atMs: 0, batch: "b1", text: "Функция помнит переменные места, где её создали" }],
    answers: [{ id: "a1", at: "14:06:02", atMs: 0, question: "Как объяснить event loop?", answer: "Очередь задач и микрозадач…", pending: false, hasImage: true, imageCount: 1 }],
    speakerNames: { "1": "Анна" },
    recordingId: null,
    spendRub: 3,
    kabinetStageId: null,
    kabinetUploadedAt: 5,
  },
  {
    id: "session-1",
    startedAtMs: started - 86_400_000,
    endedAtMs: started - 86_000_000,
    durationSec: 45,
    title: "",
    videoPath: null,
    context: "",
    notes: "",
    reportMd: "",
    transcript: [],
    suggestions: [],
    answers: [],
    speakerNames: {},
    recordingId: null,
    spendRub: 0,
    kabinetStageId: null,
    draft: true,
  },
  {
    id: "session-0",
    startedAtMs: started - 2 * 86_400_000,
    endedAtMs: started - 2 * 86_400_000 + 7_200_000,
    durationSec: 7200,
    title: "Финал в Beta · Senior Frontend",
    videoPath: "/home/u/Видео/Vantorel/2026-03-10_14-05-00.mp4",
    context: "",
    notes: "Длинный созвон",
    reportMd: "# Отчёт",
    transcript: [],
    suggestions: [],
    answers: [],
    speakerNames: {},
    recordingId: null,
    spendRub: 0,
    kabinetStageId: null,
    kabinetPending: false,
    kabinetRefused: "Сессия слишком большая для кабинета.",
  },
];

describe.each(THEMES)("history page (%s)", (theme) => {
  it("lists the sessions, shows the newest and exports its report", async () => {
    const { page, problems } = await open(theme, {
      answers: { session_list: SESSIONS, export_report: "/home/u/Документы/Vantorel/2026-03-12_14-05-00.md" },
    });
    await page.getByRole("navigation").getByRole("button", { name: "История" }).click();
    const detail = page.getByTestId("history-detail");
    await detail.waitFor();
    expect(await detail.textContent()).toContain("Анна:");
    expect(await detail.textContent()).toContain("Спикер 2:");
    expect(await detail.textContent()).toContain("запрошена подсказка");
    expect(await overflowing(page, "main *, aside *")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `history-${theme}.png`) });
    await detail.getByRole("button", { name: "Отчёт .md" }).click();
    await page.waitForFunction(() => window.__fakeIpc!.calls.some((c) => c.cmd === "reveal_in_folder"));
    const calls = await page.evaluate(() => window.__fakeIpc!.calls.filter((c) => c.cmd === "export_report" || c.cmd === "reveal_in_folder"));
    expect(calls.map((c) => c.args)).toEqual([
      { fileName: "2026-03-12_14-05-00.md", content: "# Отчёт" },
      { path: "/home/u/Документы/Vantorel/2026-03-12_14-05-00.md" },
    ]);
    await page.getByRole("button", { name: "Удалить сессию" }).click();
    await page.getByRole("dialog", { name: "Удалить сессию?" }).waitFor();
    await page.screenshot({ path: join(SHOTS, `history-delete-${theme}.png`) });
    await page.getByRole("button", { name: "Отмена" }).click();
    await page.getByTestId("history-page").locator("button", { hasText: "не завершена" }).click();
    await page.getByText("Сессия не дошла до «Стоп»").waitFor();
    await page.screenshot({ path: join(SHOTS, `history-draft-${theme}.png`) });
    const entries = page.getByTestId("history-page").locator("> div").first().locator("button");
    expect(await entries.allTextContents()).toEqual([
      expect.stringContaining("· в кабинете"),
      expect.stringContaining("· не завершена"),
      expect.stringContaining("· кабинет не принял"),
    ]);
    await page.getByTestId("history-page").locator("button", { hasText: "кабинет не принял" }).click();
    const refused = page.getByTestId("kabinet-refused");
    await refused.waitFor();
    expect(await refused.textContent()).toContain("Сессия слишком большая для кабинета.");
    expect(await overflowing(page, "main *, aside *")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `history-kabinet-refused-${theme}.png`) });
    await finish(page, problems);
  });
});

describe("history page with many sessions", () => {
  it("selects and deletes the session chosen far down the list", async () => {
    const { page, problems } = await open("dark");
    // Two thousand stored sessions, newest first, answered from a list that the deletes change.
    await page.evaluate(() => {
      let records = Array.from({ length: 2000 }, (_, n) => ({
        id: `session-${1_780_000_000_000 - n * 3_600_000}`,
        title: `Собеседование ${n}`,
        startedAtMs: 1_780_000_000_000 - n * 3_600_000,
        durationSec: 1800 + n,
        videoPath: null,
        context: `Контекст ${n}`,
        notes: "",
        reportMd: "",
        transcript: [{ id: "t0", at: "00:00:05", speaker: "student", text: `Вопрос сессии ${n}` }],
        suggestions: [],
        answers: [],
        speakerNames: {},
      }));
      window.__fakeIpc!.answer("session_list", () => records);
      window.__fakeIpc!.answer("session_delete", (args: { id: string }) => {
        records = records.filter((r) => r.id !== args.id);
        return null;
      });
    });
    await page.getByRole("navigation").getByRole("button", { name: "История" }).click();
    const list = page.getByTestId("history-list");
    const detail = page.getByTestId("history-detail");
    await detail.getByRole("button", { name: "Собеседование 0", exact: true }).waitFor();
    expect(await detail.textContent()).toContain("Вопрос сессии 0");
    // Only the entries in view are in the document.
    expect(await list.locator("button").count()).toBeLessThan(60);

    const entry = (n: number) => list.locator("button", { has: page.getByText(`Собеседование ${n}`, { exact: true }) });
    // The list draws its entries a frame or more after it scrolls, so right after a scroll the document can
    // still hold the entries of the place left behind. Only an entry drawn inside the visible part of the list
    // is sure to stay drawn; until one is, step towards it in whichever direction the drawn entries say.
    const scrollTo = async (n: number) => {
      const found = await list.evaluate(async (el, n) => {
        const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const number = (b: Element) => Number(/\d+$/.exec(b.querySelector("div")?.textContent ?? "")?.[0]);
        el.scrollTop = Math.max(0, (n - 5) * 56);
        for (let i = 0; i < 500; i++) {
          await frames();
          const drawn = [...el.querySelectorAll("button")];
          const target = drawn.find((b) => number(b) === n);
          if (target) {
            const at = target.getBoundingClientRect();
            const view = el.getBoundingClientRect();
            if (at.top >= view.top && at.bottom <= view.bottom) return true;
            el.scrollTop += at.top - view.top - 100;
          } else {
            el.scrollTop += drawn.length > 0 && n < Math.min(...drawn.map(number)) ? -300 : 300;
          }
        }
        return false;
      }, n);
      expect(found).toBe(true);
      await entry(n).scrollIntoViewIfNeeded();
    };
    await scrollTo(1500);
    await entry(1500).click();
    await detail.getByRole("button", { name: "Собеседование 1500", exact: true }).waitFor();
    expect(await entry(1500).getAttribute("aria-current")).toBe("true");

    await detail.getByRole("button", { name: "Удалить сессию" }).click();
    const dialog = page.getByRole("dialog", { name: "Удалить сессию?" });
    expect(await dialog.textContent()).toContain("«Собеседование 1500» будет удалена из истории.");
    await dialog.getByRole("button", { name: "Удалить" }).click();
    await dialog.waitFor({ state: "detached" });
    const deletes = await page.evaluate(() => window.__fakeIpc!.calls.filter((c) => c.cmd === "session_delete").map((c) => c.args));
    expect(deletes).toEqual([{ id: `session-${1_780_000_000_000 - 1500 * 3_600_000}`, deleteVideo: false }]);

    // The list is loaded again: the newest is chosen, and only the deleted one is gone.
    await detail.getByRole("button", { name: "Собеседование 0", exact: true }).waitFor();
    await scrollTo(1499);
    await entry(1499).waitFor();
    await entry(1501).waitFor();
    expect(await entry(1500).count()).toBe(0);
    await entry(1501).click();
    await detail.getByRole("button", { name: "Собеседование 1501", exact: true }).waitFor();
    await finish(page, problems);
  });
});

const NOTES = [
  {
    id: "n1",
    title: "Алгоритмы",
    pages: [
      { id: "p1", title: "Сортировки", body: "# Сортировки\n- **быстрая**: O(n log n) в среднем\n- слиянием — стабильная\n\nСпросить про `Array.prototype.sort`" },
      { id: "p2", title: "Графы", body: "" },
    ],
    updatedAt: 2,
  },
  { id: "n2", title: "Рассказ о себе", pages: [{ id: "p3", title: "Страница 1", body: "Три года во фронтенде." }], updatedAt: 1 },
];

describe.each(THEMES)("notes page (%s)", (theme) => {
  it("shows notes, pages and the editor, and previews the Markdown", async () => {
    const { page, problems } = await open(theme, {
      files: { "settings.json": { theme, onboardingSeen: true, autoUpdate: true, transcriptionEngine: "stt", pinnedNoteId: "n1" } },
      answers: { notes_load: NOTES },
    });
    await page.getByRole("navigation").getByRole("button", { name: "Заметки" }).click();
    await page.getByLabel("Текст страницы").waitFor();
    expect(await page.getByTestId("note-row").count()).toBe(2);
    expect(await page.getByTestId("page-row").allTextContents()).toEqual(["Сортировки", "Графы"]);
    await page.getByRole("button", { name: "Открепить" }).waitFor();
    expect(await overflowing(page, "main *, aside *")).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `notes-${theme}.png`) });
    await page.getByRole("button", { name: "Предпросмотр" }).click();
    await page.getByRole("button", { name: "Править" }).waitFor();
    await page.screenshot({ path: join(SHOTS, `notes-preview-${theme}.png`) });
    await finish(page, problems);
  });
});
