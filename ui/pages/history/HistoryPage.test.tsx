import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { defaultSettings } from "../../assistant/settings";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import type { SessionValue } from "../session";

const session = vi.hoisted(() => ({ value: null as unknown as SessionValue }));
vi.mock("../session", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../session")>()),
  useSession: () => session.value,
}));
const { HistoryPage } = await import("./HistoryPage");

const RECORD = {
  id: "session-1",
  startedAtMs: 1_700_000_000_000,
  endedAtMs: 1_700_000_060_000,
  durationSec: 60,
  title: "Собес",
  videoPath: "/v/2026-01-01_10-00-00.mp4",
  context: "",
  notes: "",
  reportMd: "# r",
  transcript: [],
  suggestions: [],
  answers: [],
  speakerNames: {},
  recordingId: null,
  spendRub: 0,
  kabinetStageId: null,
  recovered: true,
};

const updates: [string, unknown][] = [];
beforeEach(() => {
  updates.length = 0;
  session.value = {
    ready: true,
    error: null,
    dismissError: () => {},
    notice: null,
    settings: { ...defaultSettings(), deleteSessionWithVideo: false },
    updateSetting: async (k, v) => {
      updates.push([k, v]);
    },
  };
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

async function rename(to: string) {
  fireEvent.click(await screen.findByTitle("Переименовать сессию"));
  const input = screen.getByLabelText("Название сессии") as HTMLInputElement;
  expect(input.maxLength).toBe(120);
  fireEvent.change(input, { target: { value: to } });
  fireEvent.blur(input);
}

describe("history page", () => {
  it.each([
    ["blanks", "   ", 0, "Название сессии не может быть пустым.", "Собес"],
    ["the same title", " Собес ", 0, null, "Собес"],
    ["a new title", "Финал", 1, null, "Финал"],
  ])("renaming to %s", async (_n, text, saves, notice, title) => {
    const ipc = installFakeIpc({ answers: { session_list: [RECORD] } });
    render(<HistoryPage />);
    await rename(text);
    await waitFor(() => expect(screen.queryByLabelText("Название сессии")).toBeNull());
    expect(ipc.calls.filter((c) => c.cmd === "session_save")).toHaveLength(saves);
    if (saves) expect(ipc.calls.find((c) => c.cmd === "session_save")!.args!.record).toMatchObject({ title, videoPath: RECORD.videoPath });
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(notice);
    expect(screen.getAllByText(title).length).toBeGreaterThan(0);
  });

  it("keeps the input open with the reason when the save fails", async () => {
    installFakeIpc({ answers: { session_list: [RECORD], session_save: { __error: "нет места" } } });
    render(<HistoryPage />);
    await rename("Финал");
    await screen.findByText("Не удалось переименовать сессию: нет места");
    expect((screen.getByLabelText("Название сессии") as HTMLInputElement).value).toBe("Финал");
  });

  it("a newer notice gets its own four seconds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    installFakeIpc({ answers: { session_list: [RECORD], reveal_in_folder: { __error: "нет файла" } } });
    render(<HistoryPage />);
    const show = await screen.findByRole("button", { name: "Показать файл" });
    fireEvent.click(show);
    await screen.findByRole("status");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    fireEvent.click(show);
    await act(() => vi.advanceTimersByTimeAsync(3500));
    expect(screen.getByRole("status").textContent).toBe("Файл записи не найден — возможно, он был перемещён или удалён.");
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("deletes with the stored switch, and a failure keeps the dialog open", async () => {
    const ipc = installFakeIpc({ answers: { session_list: [RECORD], session_delete: { __error: "занято" } } });
    render(<HistoryPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Удалить сессию" }));
    expect(screen.getByText("«Собес» будет удалена из истории. Это действие необратимо.")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch"));
    expect(updates).toEqual([["deleteSessionWithVideo", true]]);
    fireEvent.click(screen.getByRole("button", { name: "Удалить" }));
    await screen.findByText("Не удалось удалить: занято");
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(ipc.calls.find((c) => c.cmd === "session_delete")!.args).toEqual({ id: "session-1", deleteVideo: false });
    ipc.answer("session_delete", null);
    ipc.answer("session_list", []);
    fireEvent.click(screen.getByRole("button", { name: "Удалить" }));
    await screen.findByText("Пока пусто. Завершите первую сессию — она появится здесь.");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["refused for good", { kabinetPending: false, kabinetRefused: "Сессия слишком большая для кабинета." }, "Сессия слишком большая для кабинета."],
    ["refused for now, still waiting", { kabinetPending: true, kabinetRefused: "Кабинет не принял запись. Попробую позже." }, null],
    ["uploaded", { kabinetPending: false, kabinetUploadedAt: 5 }, null],
  ])("the cabinet's refusal strip: %s", async (_n, fields, reason) => {
    installFakeIpc({ answers: { session_list: [{ ...RECORD, ...fields }] } });
    render(<HistoryPage />);
    await screen.findByTestId("history-detail");
    const strip = screen.queryByTestId("kabinet-refused");
    if (reason === null) expect(strip).toBeNull();
    else expect(strip?.textContent).toBe("Кабинет не принял эту запись, Ванторел больше не будет её отправлять:" + reason);
  });

  it("shows the recovery text and no report button for a recovered recording without text", async () => {
    installFakeIpc({ answers: { session_list: [{ ...RECORD, reportMd: "" }] } });
    render(<HistoryPage />);
    await screen.findByText("Запись восстановлена после сбоя — транскрипт той сессии не успел сохраниться.");
    expect(screen.getByRole("button", { name: "Показать файл" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Отчёт .md" })).toBeNull();
  });

  describe("with thousands of stored sessions", () => {
    // jsdom lays nothing out: the list column is given the height of a window, an entry that of two lines.
    const VIEW_PX = 600;
    const ENTRY_PX = 58;
    let restore: () => void = () => {};
    beforeEach(() => {
      const entry = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight")!;
      Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
        configurable: true,
        get(this: HTMLElement) {
          return this.dataset.index != null ? ENTRY_PX : entry.get!.call(this);
        },
      });
      const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
      Object.defineProperty(HTMLElement.prototype, "clientHeight", {
        configurable: true,
        get(this: HTMLElement) {
          return this.dataset.testid === "history-list" ? VIEW_PX : 0;
        },
      });
      restore = () => {
        Object.defineProperty(HTMLElement.prototype, "offsetHeight", entry);
        if (own) Object.defineProperty(HTMLElement.prototype, "clientHeight", own);
        else delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
      };
    });
    afterEach(() => restore());

    const MANY = Array.from({ length: 2000 }, (_, i) => ({
      ...RECORD,
      id: `session-${1_700_000_000_000 - i * 60_000}`,
      startedAtMs: 1_700_000_000_000 - i * 60_000,
      title: `Сессия номер ${i + 1}`,
    }));
    const entries = () => screen.getByTestId("history-list").querySelectorAll("button");

    it("builds only the entries in view, and the last one is reached by scrolling", async () => {
      installFakeIpc({ answers: { session_list: MANY } });
      render(<HistoryPage />);
      await waitFor(() => expect(entries().length).toBeGreaterThan(5));
      expect(entries().length).toBeLessThan(40);
      expect(entries()[0].getAttribute("aria-current")).toBe("true");
      expect(screen.queryByText("Сессия номер 2000")).toBeNull();

      const list = screen.getByTestId("history-list");
      const total = parseFloat((list.firstElementChild as HTMLElement).style.height);
      expect(total).toBeGreaterThan(2000 * 50);
      act(() => {
        list.scrollTop = total;
        list.dispatchEvent(new Event("scroll"));
      });
      const last = await waitFor(() => [...entries()].find((b) => b.textContent!.startsWith("Сессия номер 2000"))!);
      fireEvent.click(last);
      expect(screen.getByTitle("Переименовать сессию").textContent).toBe("Сессия номер 2000");
      expect(entries().length).toBeLessThan(40);
    });
  });
});
