import { describe, expect, it, vi } from "vitest";
import type { TranscribeRequest } from "../bridge/types";
import { installFakeIpc, removeFakeIpc } from "../test-support/ipc";
import {
  interimDecodeSegment,
  MIN_SEGMENT_SAMPLES,
  NATIVE_SPEECH_COMMANDS,
  STAGE_MARKS,
  transcribeSegment,
  type SpeechCommands,
  type TranscriptionSettings,
} from "./transcriber";
import { base64ToBytes } from "./wav";

const LOCAL: TranscriptionSettings = { transcriptionEngine: "local", sttLanguage: "ru", sttModel: "openai/whisper-1" };
const ONLINE: TranscriptionSettings = { transcriptionEngine: "stt", sttLanguage: "en", sttModel: "my/model" };

type Answer = string | number | null | Error;
const settle = (a: Answer) => (a instanceof Error ? Promise.reject(a.message) : Promise.resolve(a));

function fakeCommands(text: Answer, voice: Answer = 2) {
  const calls: { cmd: string; arg: unknown }[] = [];
  const commands: SpeechCommands = {
    localTranscribe: (b64) => (calls.push({ cmd: "local", arg: b64 }), settle(text) as Promise<string>),
    onlineTranscribe: (req: TranscribeRequest) => (calls.push({ cmd: "online", arg: req }), settle(text) as Promise<string>),
    identifyVoice: (b64) => (calls.push({ cmd: "voice", arg: b64 }), settle(voice) as Promise<number | null>),
  };
  return { commands, calls };
}

function recorder() {
  const log: unknown[][] = [];
  return {
    log,
    events: {
      onFinal: (text: string, speaker: string, voice?: number) => log.push(["final", text, speaker, voice]),
      onSegment: (kind: string) => log.push(["segment", kind]),
      onError: (text: string) => log.push(["error", text]),
      onInterim: (text: string) => log.push(["interim", text]),
    },
  };
}

const samples = (n: number, v = 0.1) => new Float32Array(n).fill(v);

describe("final transcription of a segment", () => {
  it.each([
    { n: MIN_SEGMENT_SAMPLES - 1, sent: false },
    { n: MIN_SEGMENT_SAMPLES, sent: true },
    { n: 0, sent: false },
  ])("a segment of $n samples is sent: $sent", async ({ n, sent }) => {
    const { commands, calls } = fakeCommands("Привет");
    const r = recorder();
    await transcribeSegment(samples(n), "coach", LOCAL, r.events, commands);
    expect(calls.length > 0).toBe(sent);
    expect(r.log).toEqual(sent ? [["segment", "sent"], ["segment", "done"], ["final", "Привет", "coach", undefined]] : []);
  });

  it("sends the segment as a 16 kHz WAV in Base64 to the local recognizer, and the same file for the voice", async () => {
    const { commands, calls } = fakeCommands("  Расскажите о себе \n", 3);
    const r = recorder();
    await transcribeSegment(samples(8000, 0.5), "student", LOCAL, r.events, commands);
    expect(calls.map((c) => c.cmd)).toEqual(["local", "voice"]);
    const wav = base64ToBytes(calls[0].arg as string);
    expect(wav.length).toBe(44 + 16000);
    expect(new DataView(wav.buffer).getUint32(24, true)).toBe(16000);
    expect(new DataView(wav.buffer).getInt16(44, true)).toBe(16383);
    expect(calls[1].arg).toBe(calls[0].arg);
    expect(r.log.at(-1)).toEqual(["final", "Расскажите о себе", "student", 3]);
  });

  it("the online engine gets mime, language and model", async () => {
    const { commands, calls } = fakeCommands("Hello there");
    await transcribeSegment(samples(8000), "coach", ONLINE, recorder().events, commands);
    expect(calls).toHaveLength(1);
    expect(calls[0].cmd).toBe("online");
    expect({ ...(calls[0].arg as object), audioBase64: "…" }).toEqual({ audioBase64: "…", mime: "audio/wav", language: "en", model: "my/model" });
  });

  it.each<[string, Answer, Answer, unknown[][]]>([
    ["an empty answer", "   ", 1, [["segment", "sent"], ["segment", "empty"]]],
    ["a hallucination", "Спасибо за просмотр!", 1, [["segment", "sent"], ["segment", "empty"]]],
    ["a Ukrainian phrase", "Дуже дякую", 1, [["segment", "sent"], ["segment", "empty"]]],
    ["an answer that is not text", null, 1, [["segment", "sent"], ["segment", "empty"]]],
    [
      "a failed recognizer",
      new Error("локальная модель не загружена"),
      1,
      [["segment", "sent"], ["segment", "error"], ["error", "локальная модель не загружена"]],
    ],
    ["a failed voice lookup", "Да", new Error("поток диаризации недоступен"), [["segment", "sent"], ["segment", "done"], ["final", "Да", "student", undefined]]],
    ["no voice", "Да", null, [["segment", "sent"], ["segment", "done"], ["final", "Да", "student", undefined]]],
    ["a voice that is not a number", "Да", "7", [["segment", "sent"], ["segment", "done"], ["final", "Да", "student", undefined]]],
  ])("%s", async (_what, text, voice, log) => {
    const { commands } = fakeCommands(text, voice);
    const r = recorder();
    await expect(transcribeSegment(samples(8000), "student", LOCAL, r.events, commands)).resolves.toBeUndefined();
    expect(r.log).toEqual(log);
  });

  it("the user's own segments are never sent for a voice", async () => {
    const { commands, calls } = fakeCommands("Да");
    await transcribeSegment(samples(8000), "coach", LOCAL, recorder().events, commands);
    expect(calls.map((c) => c.cmd)).toEqual(["local"]);
  });

  it("a later segment of the user may finish before an earlier one of the other side", async () => {
    let releaseVoice!: (v: number) => void;
    const commands: SpeechCommands = {
      localTranscribe: async () => "текст",
      onlineTranscribe: async () => "",
      identifyVoice: () => new Promise((resolve) => (releaseVoice = resolve)),
    };
    const r = recorder();
    const student = transcribeSegment(samples(8000), "student", LOCAL, r.events, commands);
    await vi.waitFor(() => expect(releaseVoice).toBeDefined());
    await transcribeSegment(samples(8000), "coach", LOCAL, r.events, commands);
    releaseVoice(1);
    await student;
    expect(r.log.filter((e) => e[0] === "final").map((e) => e[2])).toEqual(["coach", "student"]);
  });
});

describe("stage marks for the latency bench", () => {
  const marks = () =>
    Object.values(STAGE_MARKS).map((name) => performance.getEntriesByName(name, "mark").map((m) => m.startTime));

  it("marks the hand-on, the text and the line as each happens, keeping one of each", async () => {
    performance.clearMarks();
    let answer: (text: string) => void = () => {};
    let voice: ((n: number) => void) | null = null;
    const commands: SpeechCommands = {
      localTranscribe: () => new Promise((resolve) => (answer = resolve)),
      onlineTranscribe: () => Promise.reject("unused"),
      identifyVoice: () => new Promise((resolve) => (voice = resolve)),
    };
    const r = recorder();
    for (let round = 0; round < 2; round++) {
      const done = transcribeSegment(samples(MIN_SEGMENT_SAMPLES), "student", LOCAL, r.events, commands);
      expect(marks().map((m) => m.length)).toEqual([1, round, round]);
      answer("почему");
      await vi.waitFor(() => expect(voice).not.toBeNull());
      // the voice lookup still runs: the line is not marked yet
      expect(marks().map((m) => m.length)).toEqual([1, 1, round]);
      voice!(1);
      voice = null;
      await done;
      const [[sent], [text], [final]] = marks();
      expect(sent).toBeLessThanOrEqual(text);
      expect(text).toBeLessThanOrEqual(final);
    }
  });

  it("a segment too short to send leaves no mark", async () => {
    performance.clearMarks();
    await transcribeSegment(samples(MIN_SEGMENT_SAMPLES - 1), "student", LOCAL, recorder().events, fakeCommands("x").commands);
    expect(marks()).toEqual([[], [], []]);
  });
});

describe("interim transcription", () => {
  it.each<[string, TranscriptionSettings, Answer, "coach" | "student", unknown[][]]>([
    ["the user", LOCAL, " промежуточный ", "coach", [["interim", "Вы: промежуточный"]]],
    ["the other side", LOCAL, "вопрос", "student", [["interim", "Собеседник: вопрос"]]],
    ["a hallucination", LOCAL, "[музыка]", "student", []],
    ["wrong language", LOCAL, "що", "student", []],
    ["a failure", LOCAL, new Error("boom"), "student", []],
    ["the online engine", ONLINE, "text", "student", []],
  ])("%s", async (_what, settings, text, speaker, log) => {
    const { commands, calls } = fakeCommands(text);
    const r = recorder();
    await interimDecodeSegment(samples(20000), speaker, settings, r.events, commands);
    expect(r.log).toEqual(log);
    expect(calls.map((c) => c.cmd)).toEqual(settings === ONLINE ? [] : ["local"]);
  });
});

describe("the native commands", () => {
  it("go to local_stt_transcribe, transcribe_audio and diarize_identify with the keys the native side reads", async () => {
    const fake = installFakeIpc({ answers: { local_stt_transcribe: "a", transcribe_audio: "b", diarize_identify: 4 } });
    try {
      expect(await NATIVE_SPEECH_COMMANDS.localTranscribe("QUJD")).toBe("a");
      expect(await NATIVE_SPEECH_COMMANDS.onlineTranscribe({ audioBase64: "QUJD", mime: "audio/wav", language: "ru", model: "m" })).toBe("b");
      expect(await NATIVE_SPEECH_COMMANDS.identifyVoice("QUJD")).toBe(4);
      expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
        ["local_stt_transcribe", { audioBase64: "QUJD" }],
        ["transcribe_audio", { audioBase64: "QUJD", mime: "audio/wav", language: "ru", model: "m" }],
        ["diarize_identify", { audioBase64: "QUJD" }],
      ]);
    } finally {
      removeFakeIpc();
    }
  });
});
