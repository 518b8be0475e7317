import { describe, expect, it } from "vitest";
import type { DownloadProgress, LocalModelInfo } from "../../bridge/types";
import { autoSelectedModel, formatMegabytes, missingDownloads, progressView, type ModelSettings } from "./models";

const model = (id: string, downloaded: boolean, recommended = false): LocalModelInfo => ({
  id,
  label: id,
  note: "",
  sizeMb: 100,
  recommended,
  downloaded,
  path: "",
});

const p = (phase: DownloadProgress["phase"], received: number, total: number): DownloadProgress => ({
  phase,
  received,
  total,
  message: "",
});

describe("formatMegabytes", () => {
  it.each([
    [0, "0 МБ"],
    [524_288, "1 МБ"],
    [524_287, "0 МБ"],
    [1_048_576 * 68, "68 МБ"],
    [1_048_576 * 420 + 600_000, "421 МБ"],
  ])("%d bytes → %s", (bytes, text) => expect(formatMegabytes(bytes)).toBe(text));
});

describe("progressView", () => {
  it.each([
    ["no payload", null, { percent: null, width: 5, caption: "качается…" }],
    ["total unknown", p("download", 5_000_000, 0), { percent: null, width: 5, caption: "качается…" }],
    ["half way", p("download", 1_048_576 * 50, 1_048_576 * 100), { percent: 50, width: 50, caption: "50% · 50 МБ" }],
    ["rounded", p("download", 1, 3), { percent: 33, width: 33, caption: "33% · 0 МБ" }],
    ["more than announced", p("download", 300, 200), { percent: 100, width: 100, caption: "100% · 0 МБ" }],
    ["unpacking", p("extract", 10, 100), { percent: 10, width: 100, caption: "распаковка…" }],
    ["unpacking, size unknown", p("extract", 0, 0), { percent: null, width: 100, caption: "распаковка…" }],
  ])("%s", (_name, payload, view) => expect(progressView(payload)).toEqual(view));
});

const base: ModelSettings = { transcriptionEngine: "local", localSttCustomDir: "", localSttModelId: "a" };

describe("missingDownloads", () => {
  it.each([
    ["local engine, nothing downloaded", base, [model("a", false), model("b", false)], ["stt"]],
    ["one model downloaded", base, [model("a", false), model("b", true)], []],
    ["another engine", { ...base, transcriptionEngine: "stt" }, [model("a", false)], []],
    ["own model folder", { ...base, localSttCustomDir: "/models/mine" }, [model("a", false)], []],
    ["blank own folder counts as none", { ...base, localSttCustomDir: "  " }, [model("a", false)], ["stt"]],
    ["list unknown", base, null, []],
    ["empty list", base, [], []],
  ])("%s", (_name, settings, list, ids) => {
    const missing = missingDownloads(settings, list);
    expect(missing.map((m) => m.id)).toEqual(ids);
    if (ids.length) expect(missing[0]).toEqual({ id: "stt", label: "модель распознавания речи", step: "transcription" });
  });
});

describe("autoSelectedModel", () => {
  it.each([
    ["selected not downloaded: first downloaded", base, [model("a", false), model("b", true), model("c", true)], "b"],
    ["selected is downloaded: kept", base, [model("a", true), model("b", true)], null],
    ["nothing downloaded: kept", base, [model("a", false), model("b", false)], null],
    ["selected unknown: first downloaded", { ...base, localSttModelId: "gone" }, [model("a", false), model("c", true)], "c"],
    ["own folder: kept", { ...base, localSttCustomDir: "/m" }, [model("b", true)], null],
  ])("%s", (_name, settings, list, id) => expect(autoSelectedModel(settings, list)).toBe(id));
});
