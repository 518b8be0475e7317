import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { defaultSettings, type Settings } from "../../assistant/settings";
import type { LocalModelInfo } from "../../bridge/types";
import { DetectorModelCard, useMissingDownloads, useSpeechModelCards, VoiceModelCard } from "./ModelCards";

afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const MODELS: LocalModelInfo[] = [
  { id: "giga", label: "GigaAM", note: "русский", sizeMb: 240, recommended: true, downloaded: false, path: "" },
  { id: "para", label: "Parakeet", note: "многоязычная", sizeMb: 480, recommended: false, downloaded: true, path: "" },
];

function SpeechCards({ settings, update }: { settings: Settings; update: (k: string, v: unknown) => void }) {
  const { primary, alternates, renderModelCard } = useSpeechModelCards({
    settings,
    updateSetting: (k, v) => update(k, v),
  });
  return (
    <div>
      <div data-testid="primary">{primary.map(renderModelCard)}</div>
      <div data-testid="alternates">{alternates.map(renderModelCard)}</div>
    </div>
  );
}

describe("speech model cards", () => {
  it("select the first downloaded model when the selected one is not downloaded", async () => {
    installFakeIpc({ answers: { local_stt_models: MODELS } });
    const update = vi.fn();
    render(<SpeechCards settings={{ ...defaultSettings(), localSttModelId: "giga" }} update={update} />);
    await waitFor(() => expect(update).toHaveBeenCalledWith("localSttModelId", "para"));
    expect(screen.getByTestId("primary").textContent).toContain("GigaAM");
    expect(screen.getByTestId("alternates").textContent).toContain("Parakeet");
  });

  it("show the bar as soon as a download is asked for, then follow the events", async () => {
    const ipc = installFakeIpc({ answers: { local_stt_models: MODELS } });
    render(<SpeechCards settings={{ ...defaultSettings(), localSttModelId: "para" }} update={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Скачать (240 МБ)" }));
    expect(screen.getByTestId("download-progress").textContent).toBe("качается…");
    expect(ipc.calls.at(-1)).toMatchObject({ cmd: "local_stt_download", args: { id: "giga" } });
    await waitFor(() => expect(ipc.listenerCount("local-stt:progress")).toBe(1));
    act(() => ipc.emit("local-stt:progress", { id: "giga", phase: "extract", received: 5, total: 10, message: null }));
    expect(screen.getByTestId("download-progress").textContent).toBe("распаковка…");
  });

  it("turn a refused download into the retry line with the reason as its tooltip", async () => {
    installFakeIpc({ answers: { local_stt_models: MODELS, local_stt_download: { __error: "нет места на диске" } } });
    render(<SpeechCards settings={defaultSettings()} update={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Скачать (240 МБ)" }));
    const line = await screen.findByText("ошибка загрузки — попробуйте ещё раз");
    expect(line.getAttribute("title")).toBe("нет места на диске");
  });
});

describe("voice and detector cards", () => {
  it.each([
    [VoiceModelCard, "diarize", "Модель голосов (3D-Speaker)", 68, "Модель не скачана — реплики будут без разметки спикеров."],
    [DetectorModelCard, "qdetect", "Модель детектора (Qwen2.5-0.5B)", 420, "Пока модель не скачана, вопросы ловит встроенная эвристика."],
  ])("keep the button until the first event (%#)", async (Card, area, title, size, warning) => {
    const ipc = installFakeIpc({ answers: { [`${area}_status`]: { __error: "нет" } } });
    render(<Card />);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(warning)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: `Скачать (${size} МБ)` }));
    expect(ipc.calls.some((c) => c.cmd === `${area}_download`)).toBe(true);
    expect(screen.getByRole("button", { name: `Скачать (${size} МБ)` })).toBeTruthy();
    await waitFor(() => expect(ipc.listenerCount(`${area}:progress`)).toBe(1));
    act(() => ipc.emit(`${area}:progress`, { phase: "download", received: 1_048_576, total: 2_097_152, message: null }));
    expect(screen.getByTestId("download-progress").textContent).toBe("50% · 1 МБ");
    expect(screen.queryByText(warning)).toBeNull();
    ipc.answer(`${area}_status`, { downloaded: true, sizeMb: size, path: "/m" });
    act(() => ipc.emit(`${area}:progress`, { phase: "ready", received: 2, total: 2, message: null }));
    await screen.findByText("скачана");
  });
});

function Missing({ settings }: { settings: Settings }) {
  const missing = useMissingDownloads(settings);
  return <div data-testid="missing">{missing.map((m) => m.id).join(",")}</div>;
}

describe("useMissingDownloads", () => {
  it("asks again when a speech model becomes ready", async () => {
    const ipc = installFakeIpc({ answers: { local_stt_models: [{ ...MODELS[0] }] } });
    render(<Missing settings={defaultSettings()} />);
    await waitFor(() => expect(screen.getByTestId("missing").textContent).toBe("stt"));
    ipc.answer("local_stt_models", [{ ...MODELS[0], downloaded: true }]);
    await waitFor(() => expect(ipc.listenerCount("local-stt:progress")).toBe(1));
    act(() => ipc.emit("local-stt:progress", { id: "giga", phase: "ready", received: 1, total: 1, message: null }));
    await waitFor(() => expect(screen.getByTestId("missing").textContent).toBe(""));
  });

  it("calls nothing outside the application", () => {
    render(<Missing settings={defaultSettings()} />);
    expect(screen.getByTestId("missing").textContent).toBe("");
  });
});
