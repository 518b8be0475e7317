/** The cabinet link inside a real session engine: a prompt starts one bound session, whose record goes up once. */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionEngine, type SessionEngineDeps } from "../session/engine";
import type { SessionRecord } from "../session/records";
import { SessionHarness, flush } from "../test-support/session";
import { FakeBridge, pageTimers } from "./fakeBridge";
import { KabinetLinkController } from "./link";

const START = new Date(2026, 11, 17, 10, 0, 0).getTime();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => vi.useRealTimers());

describe("the link in a session", () => {
  it("a prompt pressed twice starts one session bound to its stage, uploaded once", async () => {
    const cabinet = new FakeBridge({
      kabinet_status: { connected: true, menteeName: "Аня" },
      kabinet_me: {
        menteeName: "Аня",
        upcoming: [
          { stageId: "s1", startsAt: new Date(START + 2 * 60_000).toISOString(), durationMin: 45, company: "Борей", role: "", stage: "Техсобес" },
        ],
        documents: [{ kind: "resume", text: "опыт" }],
        past: [],
      },
      session_list: [],
      kabinet_upload: { attached: true },
    });
    const link = new KabinetLinkController({ bridge: cabinet, clock: { now: () => Date.now() }, timers: pageTimers, inShell: () => true });
    const h = new SessionHarness();
    // The harness's own cabinet stand-in gives way to the real link.
    const deps = (h as unknown as { deps(): SessionEngineDeps }).deps();
    h.engine = new SessionEngine({ ...deps, kabinet: link });
    link.start(() => h.engine.getState().status === "idle");
    await h.engine.mount();
    await vi.advanceTimersByTimeAsync(0);
    expect(cabinet.named("kabinet_prompt_show").map((c) => c.args)).toEqual([
      { title: "Борей · Техсобес в 10:02", subtitle: "", stageId: "s1" },
    ]);

    h.deliver("kabinet:prompt", { action: "start", stageId: "s1" });
    h.deliver("kabinet:prompt", { action: "start", stageId: "s1" });
    await flush(50);
    expect(h.state.status).toBe("recording");
    expect(h.log.filter((c) => c === "audio.startNativeCapture")).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(60_000);
    await h.engine.stop();
    await vi.advanceTimersByTimeAsync(0);
    const uploads = cabinet.named("kabinet_upload").map((c) => c.args?.session as { sessionId: string; stageId: string });
    expect(uploads.map((u) => [u.sessionId, u.stageId])).toEqual([[`session-${START}`, "s1"]]);
    const stored = cabinet.named("session_save").map((c) => c.args?.record as SessionRecord);
    expect(stored.map((r) => [r.kabinetPending, r.kabinetAttached])).toEqual([[false, true]]);
    expect(h.state.notice).toBe("Запись ушла в кабинет, к собесу.");

    // A queue run that lists the record as still waiting does not send it again.
    const final = h.commands.filter((c) => c.cmd === "session_save").map((c) => c.args?.record as SessionRecord).at(-1)!;
    expect(final.kabinetPending).toBe(true);
    cabinet.on("session_list", [final]);
    await link.runQueue();
    expect(cabinet.named("kabinet_upload")).toHaveLength(1);
    link.stop();
    h.engine.dispose();
  });
});
