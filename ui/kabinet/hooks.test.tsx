import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { KabinetProvider, useKabinetContext } from "./context";
import { FakeBridge, pageTimers } from "./fakeBridge";
import { KabinetLinkController, REFRESH_MS } from "./link";
import { AutoApplyPlanner, TICK_MS } from "./planner";

function Probe() {
  const { kabinet, hh } = useKabinetContext();
  return <div data-testid="probe">{`${kabinet.connected}/${kabinet.menteeName}/${hh.account?.name ?? "-"}`}</div>;
}

function setup(status: { connected: boolean; menteeName: string }) {
  const bridge = new FakeBridge({
    kabinet_status: status,
    kabinet_me: { menteeName: "", upcoming: [], documents: [], past: [] },
    session_list: [],
    kabinet_hh: { enabled: true, menteeOn: false, resumeHash: "r1", search: {}, pace: { perHour: 2 }, quota: {}, seen: [] },
    hh_call: { ok: true, data: { loggedIn: true, userType: "applicant", name: "Аня", resumes: [], host: "site.test" } },
  });
  const deps = { bridge, clock: { now: () => Date.now() }, timers: pageTimers, inShell: () => true };
  const link = new KabinetLinkController(deps);
  const planner = new AutoApplyPlanner({ ...deps, random: () => 0 });
  const view = render(
    <KabinetProvider link={link} planner={planner} sessionIdle={() => true}>
      <Probe />
    </KabinetProvider>,
  );
  return { bridge, view };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("hooks", () => {
  it("start the link and, once connected, the planner; unmounting stops every timer", async () => {
    const { bridge, view } = setup({ connected: true, menteeName: "Аня" });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByTestId("probe").textContent).toBe("true/Аня/Аня");
    expect(bridge.named("kabinet_hh").length).toBeGreaterThan(0);
    view.unmount();
    const calls = bridge.calls.length;
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 3);
    expect(bridge.calls.length).toBe(calls);
  });

  it("leave the planner idle while the cabinet is not connected", async () => {
    const { bridge } = setup({ connected: false, menteeName: "" });
    await act(() => vi.advanceTimersByTimeAsync(TICK_MS * 4));
    expect(screen.getByTestId("probe").textContent).toBe("false//-");
    expect(bridge.named("kabinet_hh")).toEqual([]);
    expect(bridge.named("hh_call")).toEqual([]);
  });
});
