import { describe, expect, it } from "vitest";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { openPage, type OpenOptions } from "./browser";
import { SECONDARY_WINDOWS, servePages, SHOTS } from "./pages";
import { shareEventBus } from "./bus";

const pages = servePages();

const SECONDARY = { ...SECONDARY_WINDOWS, theme: "light", overlayOpacity: 1 };

async function overlayPage(options: OpenOptions = {}, answers: Record<string, unknown> = {}) {
  const { page, problems } = await openPage(pages.browser, {
    ipc: { label: "overlay", answers: { secondary_window_settings: SECONDARY, ...answers } },
    ...options,
  });
  await page.setViewportSize({ width: 440, height: 640 });
  return { page, problems };
}

async function openOverlay(page: Page) {
  await page.goto(`${pages.server.origin}/overlay.html`);
  await page.getByTestId("page-overlay").waitFor();
  await page.waitForFunction(() => window.__fakeIpc!.emitted.some((e) => e.event === "overlay:request-session-state"));
}

/** A page standing in for the control panel: it only sends what a test tells it to. */
async function senderPage() {
  const { page } = await openPage(pages.browser, { ipc: { label: "main" } });
  return page;
}

async function send(from: Page, event: string, payload?: unknown) {
  await from.evaluate(([e, p]) => window.__VANTOREL_IPC__!.emit(e as string, p), [event, payload] as const);
}

const emitted = (page: Page): Promise<[string, unknown][]> =>
  page.evaluate(() => window.__fakeIpc!.emitted.map((e) => [e.event, e.payload] as [string, unknown]));

const item = (batch: string, n: number, text: string, atMs: number) => ({ id: `${batch}-${n}`, at: "10:00:00", atMs, batch, text });

describe("the overlay between windows", () => {
  it("asks for the session state once it listens, and the control panel answers it", async () => {
    const { page: main } = await openPage(pages.browser, { ipc: { label: "main" } });
    const { page: overlay, problems } = await overlayPage();
    await shareEventBus([main, overlay]);
    await main.goto(`${pages.server.origin}/index.html`);
    await main.getByTestId("session-page").waitFor();
    // What the page sends as it starts (its first state, its first frame painted) is out of the way.
    await main.waitForFunction(() =>
      ["session:suggestion-state", "page:painted"].every((name) => window.__fakeIpc!.emitted.some((e) => e.event === name)),
    );
    await main.evaluate(() => (window.__fakeIpc!.emitted.length = 0));

    await openOverlay(overlay);
    const requests = (await emitted(overlay)).filter(([e]) => e === "overlay:request-session-state");
    expect(requests).toHaveLength(1);
    await main.waitForFunction(() => window.__fakeIpc!.emitted.some((e) => e.event === "session:active-model"));
    expect((await emitted(main)).map(([e]) => e)).toEqual(["session:suggestion-state", "session:snip-attachment", "session:active-model"]);
    await overlay.getByText("Модель: авто").waitFor();
    expect(problems.console).toEqual([]);
    await main.close();
    await overlay.close();
  });

  it("streams hint batches into at most six cards, newest first, with one expand button", async () => {
    const main = await senderPage();
    const { page: overlay, problems } = await overlayPage();
    await shareEventBus([main, overlay]);
    await main.goto(`${pages.server.origin}/prompt.html`);
    await openOverlay(overlay);

    await send(main, "session:suggestion-state", { items: [], log: [], generating: true, auto: false });
    await overlay.getByTestId("overlay-thinking").waitFor();
    expect(await overlay.getByTestId("overlay-suggest").isDisabled()).toBe(true);

    const finished = [1, 2, 3, 4, 5, 6].map((n) => item(`b${n}`, 0, `Подсказка ${n}`, n * 1000));
    const streaming = [item("b7", 0, "Первая строка", 7000)];
    await send(main, "session:suggestion-state", { items: finished, log: [...finished, ...streaming], generating: true, auto: true });
    await overlay.getByText("Первая строка").waitFor();
    streaming.push(item("b7", 1, "Вторая строка", 7000));
    await send(main, "session:suggestion-state", { items: finished, log: [...finished, ...streaming], generating: false, auto: true });
    await overlay.getByText("Вторая строка").waitFor();

    const cards = overlay.getByTestId("feed-batch");
    expect(await cards.count()).toBe(6);
    expect(await cards.first().innerText()).toContain("1.\nПервая строка\n2.\nВторая строка");
    expect(await overlay.getByText("Подсказка 1", { exact: true }).count()).toBe(0);
    expect(await overlay.getByRole("button", { name: "Подробнее" }).count()).toBe(1);
    expect(await cards.first().getByRole("button", { name: "Подробнее" }).count()).toBe(1);
    expect(await overlay.getByTestId("auto-hints").innerText()).toBe("Автоподсказки: вкл");
    expect(await overlay.getByTestId("overlay-thinking").count()).toBe(0);

    await send(main, "session:answers", [
      { id: "q1", at: "10:00:08", atMs: 8000, question: "Что такое замыкание?", answer: "", pending: true, hasImage: true, imageCount: 1 },
    ]);
    const answer = overlay.getByTestId("feed-answer");
    await answer.waitFor();
    expect(await answer.getByText("Думаю…").count()).toBe(1);
    expect(await answer.getByTestId("answer-has-image").count()).toBe(1);
    await send(main, "session:answers", [
      { id: "q1", at: "10:00:08", atMs: 8000, question: "Что такое замыкание?", answer: "Функция **вместе с окружением**.", pending: false, hasImage: true, imageCount: 1 },
    ]);
    await answer.locator("strong", { hasText: "вместе с окружением" }).waitFor();
    expect(await cards.count()).toBe(5);

    await overlay.getByRole("button", { name: "Подробнее" }).click();
    await overlay.getByTestId("auto-hints").click();
    await overlay.getByTestId("overlay-suggest").click();
    const sent = (await emitted(overlay)).filter(([e]) => e.startsWith("overlay:") && e !== "overlay:request-session-state");
    expect(sent).toEqual([
      ["overlay:request-expand", null],
      ["overlay:toggle-auto-suggest", { enabled: false }],
      ["overlay:request-suggestion", null],
    ]);
    expect(problems.console).toEqual([]);
    await main.close();
    await overlay.close();
  });

  it("sends the question with its screenshots and stops taking screenshots at four", async () => {
    const main = await senderPage();
    const { page: overlay } = await overlayPage();
    await shareEventBus([main, overlay]);
    await main.goto(`${pages.server.origin}/prompt.html`);
    await openOverlay(overlay);
    const ask = overlay.getByTestId("overlay-ask");
    const snip = overlay.getByTestId("overlay-snip");
    expect(await ask.isDisabled()).toBe(true);

    await send(main, "session:snip-attachment", 2);
    await overlay.getByText("Скриншоты: 2/4").waitFor();
    expect(await ask.isDisabled()).toBe(false);
    await ask.click();
    await overlay.getByTestId("overlay-snips").waitFor({ state: "detached" });

    await send(main, "session:snip-attachment", 1);
    await overlay.getByText("Скриншот прикреплён").waitFor();
    await overlay.getByTestId("overlay-question").fill("  Как ответить про зарплату?  ");
    await overlay.getByTestId("overlay-question").press("Enter");
    expect(await overlay.getByTestId("overlay-question").inputValue()).toBe("");

    await send(main, "session:snip-attachment", 4);
    await overlay.getByText("Скриншоты: 4/4").waitFor();
    expect(await snip.isDisabled()).toBe(true);
    expect(await snip.getAttribute("data-hint")).toBe("Максимум 4 скриншота на один вопрос");
    await overlay.getByRole("button", { name: "Убрать все скриншоты" }).click();
    expect(await snip.isDisabled()).toBe(false);
    await snip.click();

    const sent = (await emitted(overlay)).filter(([e]) => e !== "overlay:request-session-state");
    expect(sent).toEqual([
      ["overlay:request-ask", { question: "" }],
      ["overlay:request-ask", { question: "Как ответить про зарплату?" }],
      ["overlay:clear-snip-attachment", null],
      ["overlay:request-snip", null],
    ]);
    await main.close();
    await overlay.close();
  });

  it("shows the transcript's last lines with speaker names and the interim text", async () => {
    const main = await senderPage();
    const { page: overlay } = await overlayPage();
    await shareEventBus([main, overlay]);
    await main.goto(`${pages.server.origin}/prompt.html`);
    await openOverlay(overlay);
    await overlay.getByText("Пока тихо…").waitFor();

    await send(main, "session:speaker-names", { "2": "Анна" });
    for (let n = 1; n <= 10; n++) {
      await send(main, "session:transcript", { id: `t${n}`, at: `00:00:${String(n).padStart(2, "0")}`, speaker: "student", voice: 2, text: `реплика ${n}` });
    }
    await send(main, "session:transcript", { id: "m", at: "00:00:11", speaker: "coach", text: "", marker: "suggestion" });
    await send(main, "session:interim", "и ещё");
    await overlay.getByText("и ещё…").waitFor();
    const lines = overlay.getByTestId("overlay-transcript").locator("p");
    expect(await lines.count()).toBe(9);
    expect(await lines.first().innerText()).toBe("00:00:04 Анна: реплика 4");
    expect(await lines.nth(7).innerText()).toBe("подсказка · 00:00:11");

    await send(main, "diarize:remap", { from: 2, to: 3 });
    await overlay.getByText("Спикер 3:").first().waitFor();
    await send(main, "session:transcript", null);
    await send(main, "session:interim", "");
    await overlay.getByText("Пока тихо…").waitFor();
    await main.close();
    await overlay.close();
  });
});

describe("the overlay's transcript scrolling", () => {
  it("follows new lines at the bottom and stays put once the user scrolls up", async () => {
    const main = await senderPage();
    const { page: overlay } = await overlayPage();
    await shareEventBus([main, overlay]);
    await main.goto(`${pages.server.origin}/prompt.html`);
    await openOverlay(overlay);
    const line = (n: number) => ({ id: `t${n}`, at: "00:00:01", speaker: "student", text: `длинная реплика собеседника номер ${n}, которая занимает место` });
    for (let n = 1; n <= 12; n++) await send(main, "session:transcript", line(n));
    const hints = [1, 2, 3, 4, 5, 6].map((n) => item(`x${n}`, 0, `подсказка ${n}: развёрнутый совет о том, как ответить на этот вопрос`, n));
    await send(main, "session:suggestion-state", { items: hints, generating: false, auto: false });
    await overlay.getByText("подсказка 6", { exact: false }).waitFor();
    await send(main, "session:transcript", line(13));
    const atBottom = () =>
      overlay.waitForFunction(() => {
        const el = document.querySelector("[data-testid=overlay-body]")!;
        // The end marker sits above the body's bottom padding and the section's margin.
        return el.scrollHeight > el.clientHeight && el.scrollHeight - el.scrollTop - el.clientHeight < 20;
      });
    await atBottom();

    // The page learns of a scroll from its event, a frame after the position changed: a line that came
    // in between would still follow. A user's own scrolling sends its events as it goes.
    const scrollBody = (to: "top" | "bottom") =>
      overlay.getByTestId("overlay-body").evaluate(
        (el, to) =>
          new Promise<void>((resolve) => {
            const top = to === "top" ? 0 : el.scrollHeight - el.clientHeight;
            const seen = () => {
              if (Math.abs(el.scrollTop - top) > 1) return;
              el.removeEventListener("scroll", seen);
              resolve();
            };
            el.addEventListener("scroll", seen);
            el.scrollTo({ top });
          }),
        to,
      );
    await scrollBody("top");
    await send(main, "session:transcript", line(14));
    await overlay.getByText("номер 14", { exact: false }).waitFor();
    // A render after the line shows that the follow-up, if any, would have been asked for by now.
    await send(main, "session:interim", "ещё");
    await overlay.getByText("ещё…").waitFor();
    expect(await overlay.getByTestId("overlay-body").evaluate((el) => el.scrollTop)).toBe(0);

    await scrollBody("bottom");
    await send(main, "session:transcript", line(15));
    await overlay.getByText("номер 15", { exact: false }).waitFor();
    await atBottom();
    await main.close();
    await overlay.close();
  });
});

describe("the overlay's own controls", () => {
  it("keeps each section's fold button apart from the auto-hints switch beside it", async () => {
    const main = await senderPage();
    const { page: overlay, problems } = await overlayPage();
    await shareEventBus([main, overlay]);
    await main.goto(`${pages.server.origin}/prompt.html`);
    await openOverlay(overlay);
    const hints = overlay.getByTestId("section-hints");
    const fold = hints.getByRole("button", { name: "Подсказки AI", exact: true });
    const autoSwitch = overlay.getByRole("switch", { name: "Автоподсказки: выкл" });
    expect(await fold.getAttribute("aria-expanded")).toBe("true");
    expect(await autoSwitch.getAttribute("aria-checked")).toBe("false");

    // By keyboard: the switch is a tab stop of its own, after the fold button.
    await fold.focus();
    await overlay.keyboard.press("Tab");
    expect(await autoSwitch.evaluate((el) => el === document.activeElement)).toBe(true);
    await overlay.keyboard.press("Space");
    await overlay.waitForFunction(() => window.__fakeIpc!.emitted.some((e) => e.event === "overlay:toggle-auto-suggest"));
    await autoSwitch.click();
    const toggles = (await emitted(overlay)).filter(([e]) => e === "overlay:toggle-auto-suggest");
    expect(toggles).toEqual([
      ["overlay:toggle-auto-suggest", { enabled: true }],
      ["overlay:toggle-auto-suggest", { enabled: true }],
    ]);
    expect(await fold.getAttribute("aria-expanded")).toBe("true");
    const hintsBody = overlay.getByText("Нажмите «Подсказать»", { exact: false });
    expect(await hintsBody.isVisible()).toBe(true);

    // The session answers with the new state; the switch shows it.
    await send(main, "session:suggestion-state", { items: [], log: [], generating: false, auto: true });
    const on = overlay.getByRole("switch", { name: "Автоподсказки: вкл" });
    await on.waitFor();
    expect(await on.getAttribute("aria-checked")).toBe("true");

    // Each fold button folds by click and unfolds by Enter; the switch stays in the folded header.
    for (const [title, body] of [
      ["Подсказки AI", hintsBody],
      ["Транскрипт", overlay.getByText("Пока тихо…")],
    ] as const) {
      const button = overlay.getByRole("button", { name: title, exact: true });
      await button.click();
      await body.waitFor({ state: "detached" });
      expect(await button.getAttribute("aria-expanded")).toBe("false");
      expect(await on.isVisible()).toBe(true);
      await button.press("Enter");
      await body.waitFor();
      expect(await button.getAttribute("aria-expanded")).toBe("true");
    }
    expect(problems.console).toEqual([]);
    await main.close();
    await overlay.close();
  });

  it("stacks the section headers as they stick, again when a section appears or the font grows", async () => {
    const { page } = await overlayPage();
    const sender = await senderPage();
    await shareEventBus([sender, page]);
    await sender.goto(`${pages.server.origin}/prompt.html`);
    await openOverlay(page);
    // Each header's top is the sum of the heights above it: what the sticky stack needs.
    const stacked = () =>
      page.evaluate(() => {
        const headers = Array.from(document.querySelectorAll<HTMLElement>("[data-sticky-header]"));
        let top = 0;
        return headers.every((h) => {
          const ok = h.style.top === `${top}px`;
          top += h.offsetHeight;
          return ok;
        }) && headers.length;
      });
    expect(await stacked()).toBe(2);
    await send(sender, "session:notes", "Спросить про команду");
    await page.getByTestId("section-notes").waitFor();
    await page.waitForFunction(() => document.querySelectorAll("[data-sticky-header]").length === 3);
    expect(await stacked()).toBe(3);
    const firstHeight = await page.evaluate(() => document.querySelector<HTMLElement>("[data-sticky-header]")!.offsetHeight);
    for (let i = 0; i < 4; i++) await page.getByRole("button", { name: "Шрифт крупнее" }).click();
    await page.waitForFunction((h) => document.querySelector<HTMLElement>("[data-sticky-header]")!.offsetHeight > h, firstHeight);
    await expect.poll(stacked).toBe(3);
    await sender.close();
    await page.close();
  });

  it("keeps the font scale within its range and stores it", async () => {
    const { page } = await overlayPage({ localStorage: { "overlay:font-scale": "2" } });
    await openOverlay(page);
    const rootSize = () => page.evaluate(() => document.documentElement.style.fontSize);
    expect(await rootSize()).toBe("100%");
    const larger = page.getByRole("button", { name: "Шрифт крупнее" });
    for (let i = 0; i < 8; i++) await larger.click();
    expect(await rootSize()).toBe("160%");
    expect(await page.evaluate(() => localStorage.getItem("overlay:font-scale"))).toBe("1.6");
    const smaller = page.getByRole("button", { name: "Шрифт мельче" });
    for (let i = 0; i < 10; i++) await smaller.click();
    expect(await rootSize()).toBe("80%");
    await page.close();
  });

  it("collapses to a strip of the window's width and restores the size it had", async () => {
    const { page } = await overlayPage({}, { "plugin:window|inner_size": { width: 880, height: 1100 }, "plugin:window|scale_factor": 2 });
    await openOverlay(page);
    await page.getByRole("button", { name: "Свернуть в полоску" }).click();
    await page.locator("[data-collapsed=true]").waitFor();
    expect(await page.getByTestId("overlay-body").count()).toBe(0);
    await page.setViewportSize({ width: 440, height: 42 });
    await page.screenshot({ path: join(SHOTS, "overlay-collapsed.png") });
    await page.getByRole("button", { name: "Развернуть оверлей" }).click();
    await page.locator("[data-collapsed=false]").waitFor();
    const sizes = await page.evaluate(() => window.__fakeIpc!.calls.filter((c) => c.cmd === "plugin:window|set_size").map((c) => c.args));
    expect(sizes).toEqual([
      { width: 440, height: 42 },
      { width: 440, height: 550 },
    ]);
    await page.close();
  });

  it("still collapses when the window cannot be measured", async () => {
    const { page } = await overlayPage({}, { "plugin:window|inner_size": { __error: "window not found" } });
    await openOverlay(page);
    await page.getByRole("button", { name: "Свернуть в полоску" }).click();
    await page.locator("[data-collapsed=true]").waitFor();
    await page.close();
  });

  it("follows click-through and protection from the native events, not from its own clicks", async () => {
    const { page } = await overlayPage();
    await openOverlay(page);
    const panel = page.getByTestId("page-overlay");
    expect(await panel.getAttribute("class")).toContain("cursor-hidden");
    await page.getByTestId("overlay-click-through").click();
    await page.getByTestId("overlay-protection").click();
    const calls = await page.evaluate(() =>
      window.__fakeIpc!.calls.filter((c) => c.cmd.startsWith("set_")).map((c) => [c.cmd, c.args]),
    );
    expect(calls).toEqual([
      ["set_overlay_click_through", { enabled: true }],
      ["set_content_protection", { enabled: false }],
    ]);
    expect(await page.getByTestId("overlay-click-through-strip").count()).toBe(0);
    expect(await page.getByTestId("overlay-protection-strip").innerText()).toBe(
      "В Linux оверлей ВИДЕН в записи экрана: скрыть его нельзя",
    );

    await page.evaluate(() => window.__fakeIpc!.emit("overlay:click-through", true));
    await page.getByTestId("overlay-click-through-strip").waitFor();
    expect(await panel.getAttribute("class")).not.toContain("cursor-hidden");
    await page.evaluate(() => {
      window.__fakeIpc!.emit("overlay:click-through", false);
      window.__fakeIpc!.emit("app:content-protection", false);
    });
    await page.getByText("Оверлей ВИДЕН в записи экрана", { exact: true }).waitFor();
    expect(await panel.getAttribute("class")).not.toContain("cursor-hidden");
    await page.close();
  });

  it("paints its own pointer where the mouse is while the system one is hidden", async () => {
    const { page } = await overlayPage();
    await openOverlay(page);
    await page.mouse.move(200, 300);
    await page.mouse.move(210, 310);
    const pointer = page.getByTestId("painted-pointer");
    await pointer.waitFor();
    await page.waitForFunction(() => document.querySelector<HTMLElement>("[data-testid=painted-pointer]")?.style.transform === "translate(210px, 310px)");
    await page.evaluate(() => window.__fakeIpc!.emit("overlay:edit-mode", true));
    await page.getByText("курсор заморожен").waitFor();
    await page.close();
  });
});

describe("how the overlay looks", () => {
  for (const [name, background] of [
    ["dark", "#1f2937"],
    ["light", "#f3f4f6"],
  ] as const) {
    it(`with hints, an answer, notes and a transcript over a ${name} desktop`, async () => {
      const main = await senderPage();
      const { page: overlay } = await overlayPage({}, { secondary_window_settings: { ...SECONDARY, overlayOpacity: 0.92 } });
      await shareEventBus([main, overlay]);
      await main.goto(`${pages.server.origin}/prompt.html`);
      await openOverlay(overlay);
      await overlay.evaluate((color) => document.documentElement.style.setProperty("background", color, "important"), background);
      await send(main, "session:status", { status: "recording", elapsed: 754, transcribing: true });
      await send(main, "session:active-model", "GPT-5 mini");
      const older = [item("a", 0, "Уточните, какой масштаб нагрузки они ожидают", 1000), item("a", 1, "Назовите опыт с Kafka и очередями", 1000)];
      const newer = [
        item("b", 0, "Начните с CAP-теоремы: в распределённой системе выбираем два свойства из трёх", 3000),
        item("b", 1, "Приведите пример: корзина интернет-магазина — доступность важнее согласованности", 3000),
        item("b", 2, "Упомяните eventual consistency и компенсирующие транзакции", 3000),
      ];
      await send(main, "session:suggestion-state", { items: [...older, ...newer], log: [...older, ...newer], generating: false, auto: true });
      await send(main, "session:answers", [
        {
          id: "q1",
          at: "10:00:02",
          atMs: 2000,
          question: "Как объяснить разницу между процессом и потоком?",
          answer: "**Процесс** — своя память и ресурсы.\n- Поток делит память процесса\n- Переключение потоков дешевле",
          pending: false,
          hasImage: true,
          imageCount: 1,
        },
      ]);
      await send(main, "session:notes", "Зарплатная вилка: 350–400k\nСпросить про команду");
      await send(main, "session:speaker-names", { "1": "Интервьюер" });
      await send(main, "session:transcript", { id: "t1", at: "00:12:20", speaker: "student", voice: 1, text: "Как бы вы спроектировали систему заказов?" });
      await send(main, "session:transcript", { id: "t2", at: "00:12:31", speaker: "coach", text: "Начну с требований к согласованности." });
      await send(main, "session:snip-attachment", 1);
      await overlay.getByText("Скриншот прикреплён").waitFor();
      await overlay.getByText("Начну с требований к согласованности.").waitFor();
      // The body follows the newest transcript line; the user scrolls up to read the hints.
      await overlay.getByTestId("overlay-body").evaluate((el) => el.scrollTo({ top: 0 }));
      await overlay.waitForFunction(() => document.querySelector("[data-testid=overlay-body]")!.scrollTop === 0);
      await overlay.screenshot({ path: join(SHOTS, `overlay-${name}.png`) });
      await main.close();
      await overlay.close();
    });
  }
});
