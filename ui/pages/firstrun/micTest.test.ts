import { describe, expect, it, vi } from "vitest";
import { meterBars, micConstraints, micTestErrorText, startMicTest, type MeterContext, type MicTestEnv, type MicTestState } from "./micTest";

describe("meterBars", () => {
  const count = (tones: string[], tone: string) => tones.filter((t) => t === tone).length;
  it.each([
    [0, 0, 0, 0],
    [1 / 16 - 0.001, 0, 0, 0],
    [1 / 16, 1, 0, 0],
    [11 / 16, 11, 0, 0],
    [12 / 16, 11, 1, 0],
    [14 / 16, 11, 3, 0],
    [15 / 16, 11, 3, 1],
    [1, 11, 3, 2],
  ])("level %f lights %i green, %i amber, %i red", (level, green, amber, red) => {
    const bars = meterBars(level);
    expect(bars).toHaveLength(16);
    expect([count(bars, "success"), count(bars, "warning"), count(bars, "error")]).toEqual([green, amber, red]);
    // Lit bars are always the lowest ones.
    expect(bars.indexOf("off") === -1 || bars.slice(bars.indexOf("off")).every((t) => t === "off")).toBe(true);
  });
});

describe("micTestErrorText", () => {
  const dom = (name: string, message = "") => Object.assign(new Error(message), { name });
  const OTHER =
    "Встроенный веб-движок не дал доступа к микрофону, поэтому проверить его здесь нельзя. Запись это не затрагивает: она берёт микрофон напрямую у звукового сервера системы.";
  it.each([
    [dom("NotAllowedError", "Permission denied"), true, "Нет доступа к микрофону. Разрешите его для Ванторел в настройках системы."],
    [dom("SecurityError"), true, "Нет доступа к микрофону. Разрешите его для Ванторел в настройках системы."],
    [dom("NotAllowedError"), false, OTHER],
    [dom("SecurityError"), false, OTHER],
  ])("a refusal %s on macOS %s", (error, macOs, text) => {
    expect(micTestErrorText(error, macOs)).toBe(text);
  });

  it.each([
    [dom("NotFoundError"), "Выбранный микрофон недоступен. Подключите его или выберите другой."],
    [dom("OverconstrainedError"), "Выбранный микрофон недоступен. Подключите его или выберите другой."],
    [dom("NotReadableError", "Device in use"), "Не удалось проверить микрофон: Device in use"],
    [dom("AbortError"), "Не удалось проверить микрофон: AbortError"],
    ["сбой", "Не удалось проверить микрофон: сбой"],
  ])("%s", (error, text) => {
    expect(micTestErrorText(error, true)).toBe(text);
    expect(micTestErrorText(error, false)).toBe(text);
  });
});

it("asks for the chosen device exactly, with echo cancellation and noise suppression", () => {
  expect(micConstraints("")).toEqual({ audio: { echoCancellation: true, noiseSuppression: true } });
  expect(micConstraints("dev1")).toEqual({ audio: { echoCancellation: true, noiseSuppression: true, deviceId: { exact: "dev1" } } });
});

function fakeEnv(opts: { samples?: number; fail?: unknown; noMedia?: boolean } = {}) {
  const track = { stop: vi.fn() };
  const stream = { getTracks: () => [track] } as unknown as MediaStream;
  let resolveMedia!: (s: MediaStream) => void;
  let rejectMedia!: (e: unknown) => void;
  const media = new Promise<MediaStream>((res, rej) => {
    resolveMedia = res;
    rejectMedia = rej;
  });
  const intervals: { fn: () => void; ms: number; cleared: boolean }[] = [];
  const context = {
    resume: vi.fn(async () => {
      throw new Error("not allowed to start");
    }),
    close: vi.fn(async () => {}),
    createMediaStreamSource: vi.fn(() => ({ connect: vi.fn(), disconnect: vi.fn() })),
    analyser: null as null | { fftSize: number },
    createAnalyser() {
      const a = {
        fftSize: 2048,
        getFloatTimeDomainData(out: Float32Array) {
          out.fill(opts.samples ?? 0);
        },
      };
      this.analyser = a;
      return a;
    },
  };
  const env: MicTestEnv = {
    getUserMedia: opts.noMedia ? undefined : vi.fn(() => media),
    audioInputs: vi.fn(async () => [{ deviceId: "d", label: "Mic" }]),
    createContext: () => context as unknown as MeterContext,
    timers: {
      setInterval: (fn, ms) => intervals.push({ fn, ms, cleared: false }) - 1,
      clearInterval: (h) => void (intervals[h as number].cleared = true),
    },
    macOs: true,
  };
  const states: MicTestState[] = [];
  const inputs: unknown[] = [];
  return { env, track, stream, resolveMedia, rejectMedia, intervals, context, states, inputs };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("startMicTest", () => {
  it("reads the level every 60 ms from a 256-sample window and stops everything", async () => {
    const f = fakeEnv({ samples: 0.1 });
    const stop = startMicTest(f.env, "", (s) => f.states.push(s), (i) => f.inputs.push(i));
    f.resolveMedia(f.stream);
    await flush();
    expect(f.context.analyser!.fftSize).toBe(256);
    expect(f.intervals.map((i) => i.ms)).toEqual([60]);
    f.intervals[0].fn();
    expect(f.states.at(-1)!.level).toBeCloseTo(0.5);
    expect(f.inputs).toEqual([[{ deviceId: "d", label: "Mic" }]]);
    stop();
    expect(f.intervals[0].cleared).toBe(true);
    expect(f.track.stop).toHaveBeenCalledTimes(1);
    expect(f.context.close).toHaveBeenCalledTimes(1);
  });

  it("caps the level at 1", async () => {
    const f = fakeEnv({ samples: 0.9 });
    startMicTest(f.env, "", (s) => f.states.push(s), () => {});
    f.resolveMedia(f.stream);
    await flush();
    f.intervals[0].fn();
    expect(f.states.at(-1)).toEqual({ level: 1, error: null });
  });

  it("stops a capture that arrives after the check was stopped", async () => {
    const f = fakeEnv();
    const stop = startMicTest(f.env, "dev", (s) => f.states.push(s), () => {});
    stop();
    f.resolveMedia(f.stream);
    await flush();
    expect(f.track.stop).toHaveBeenCalledTimes(1);
    expect(f.intervals).toEqual([]);
    expect(f.context.createMediaStreamSource).not.toHaveBeenCalled();
  });

  it("reports a refusal with the retry text and no level", async () => {
    const f = fakeEnv();
    startMicTest(f.env, "dev", (s) => f.states.push(s), () => {});
    f.rejectMedia(Object.assign(new Error("denied"), { name: "NotAllowedError" }));
    await flush();
    expect(f.states).toEqual([
      { level: 0, error: null },
      { level: 0, error: "Нет доступа к микрофону. Разрешите его для Ванторел в настройках системы." },
    ]);
  });

  it("without capture in the web view says so at once", () => {
    const f = fakeEnv({ noMedia: true });
    startMicTest(f.env, "", (s) => f.states.push(s), () => {});
    expect(f.states.at(-1)).toEqual({ level: 0, error: "Проверка микрофона недоступна в этой среде." });
  });
});
