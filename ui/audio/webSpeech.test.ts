import { afterEach, describe, expect, it } from "vitest";
import { SWITCH_HINT, webSpeechErrorMessage, WebSpeechRecognizer, type SpeechRecognitionLike, type SpeechResultEvent } from "./webSpeech";

class FakeRecognition implements SpeechRecognitionLike {
  static made: FakeRecognition[] = [];
  lang = "";
  continuous = false;
  interimResults = false;
  onresult: ((event: SpeechResultEvent) => void) | null = null;
  onerror: ((event: { error: string }) => void) | null = null;
  onend: (() => void) | null = null;
  starts = 0;
  stops = 0;
  failNextStart = false;
  constructor() {
    FakeRecognition.made.push(this);
  }
  start() {
    if (this.failNextStart) throw new Error("InvalidStateError");
    this.starts++;
  }
  stop() {
    this.stops++;
  }
  result(resultIndex: number, results: [string, boolean][]) {
    this.onresult!({
      resultIndex,
      results: results.map(([transcript, isFinal]) => Object.assign([{ transcript }], { isFinal })) as never,
    });
  }
}

const g = globalThis as unknown as { SpeechRecognition?: unknown; webkitSpeechRecognition?: unknown };

afterEach(() => {
  delete g.SpeechRecognition;
  delete g.webkitSpeechRecognition;
  FakeRecognition.made = [];
});

function recognizer(language = "ru") {
  const log: unknown[][] = [];
  const r = new WebSpeechRecognizer(
    { sttLanguage: language },
    {
      onFinal: (text, speaker, voice) => log.push(["final", text, speaker, voice]),
      onInterim: (text) => log.push(["interim", text]),
      onError: (text) => log.push(["error", text]),
    },
  );
  return { r, log };
}

describe("web speech recognizer", () => {
  it("without a recognition class it only reports", () => {
    const { r, log } = recognizer();
    r.start();
    expect(log).toEqual([["error", `SpeechRecognition не поддерживается в этой среде. ${SWITCH_HINT}`]]);
    expect(r.running).toBe(false);
  });

  it.each([
    ["SpeechRecognition", "ru", "ru-RU"],
    ["webkitSpeechRecognition", "en", "en-US"],
    ["SpeechRecognition", "de", "ru-RU"],
  ] as const)("uses %s with language %s as %s, continuous with interims", (name, language, lang) => {
    g[name] = FakeRecognition;
    const { r } = recognizer(language);
    r.start();
    const [rec] = FakeRecognition.made;
    expect([rec.lang, rec.continuous, rec.interimResults, rec.starts, r.running]).toEqual([lang, true, true, 1, true]);
  });

  it("sends finals as the user's lines and joins the rest as the interim", () => {
    g.SpeechRecognition = FakeRecognition;
    const { r, log } = recognizer();
    r.start();
    const [rec] = FakeRecognition.made;
    rec.result(1, [
      ["старое", true],
      [" Добрый день ", true],
      ["как ", false],
      ["дела ", false],
    ]);
    rec.result(0, [["  ", false]]);
    expect(log).toEqual([
      ["final", "Добрый день", "coach", undefined],
      ["interim", "как дела"],
    ]);
  });

  it("network errors: two, a result, two more are silent; three in a row report and stop restarts", () => {
    g.SpeechRecognition = FakeRecognition;
    const { r, log } = recognizer();
    r.start();
    const [rec] = FakeRecognition.made;
    rec.onerror!({ error: "network" });
    rec.onerror!({ error: "network" });
    rec.result(0, [["да", false]]);
    rec.onerror!({ error: "network" });
    rec.onerror!({ error: "network" });
    expect(log).toEqual([["interim", "да"]]);
    rec.onend!();
    expect(rec.starts).toBe(2);
    rec.onerror!({ error: "network" });
    expect(log.at(-1)).toEqual(["error", webSpeechErrorMessage("network")]);
    rec.onend!();
    expect([rec.starts, r.running]).toEqual([2, false]);
  });

  it.each([
    ["no-speech", [], true],
    ["aborted", [], true],
    ["not-allowed", [webSpeechErrorMessage("not-allowed")], false],
    ["service-not-allowed", [webSpeechErrorMessage("service-not-allowed")], false],
    ["audio-capture", [webSpeechErrorMessage("audio-capture")], false],
    ["language-not-supported", [webSpeechErrorMessage("language-not-supported")], false],
    ["bad-grammar", ["Web Speech: ошибка распознавания («bad-grammar»)"], true],
  ])("error %s reports %j and keeps running: %s", (code, messages, running) => {
    g.SpeechRecognition = FakeRecognition;
    const { r, log } = recognizer();
    r.start();
    FakeRecognition.made[0].onerror!({ error: code });
    expect(log.map((e) => e[1])).toEqual(messages);
    expect(r.running).toBe(running);
  });

  it("a restart that throws ends the run; stop stops and forgets", () => {
    g.SpeechRecognition = FakeRecognition;
    const { r } = recognizer();
    r.start();
    const [rec] = FakeRecognition.made;
    rec.failNextStart = true;
    rec.onend!();
    expect(r.running).toBe(false);
    const again = recognizer();
    again.r.start();
    again.r.trigger();
    again.r.stop();
    expect([FakeRecognition.made[1].stops, again.r.recognition, again.r.running]).toEqual([1, null, false]);
    FakeRecognition.made[1].onend!();
    expect(FakeRecognition.made[1].starts).toBe(1);
  });

  it.each([
    ["network", "Web Speech: распознавание недоступно (повторяющаяся ошибка «network»). Во встроенном браузере приложения этот движок не работает — Переключитесь на движок «Локальная модель» или «Облако» в «Настройки → Транскрипция». Если вы в обычном браузере — проверьте интернет-соединение."],
    ["not-allowed", "Web Speech: доступ к распознаванию речи запрещён системой. Переключитесь на движок «Локальная модель» или «Облако» в «Настройки → Транскрипция»."],
    ["audio-capture", "Web Speech: микрофон не найден или недоступен. Проверьте настройки аудио."],
    ["language-not-supported", "Web Speech: выбранный язык не поддерживается. Переключитесь на движок «Локальная модель» или «Облако» в «Настройки → Транскрипция»."],
    ["x", "Web Speech: ошибка распознавания («x»)"],
  ])("message for %s", (code, text) => {
    expect(webSpeechErrorMessage(code)).toBe(text);
  });
});
