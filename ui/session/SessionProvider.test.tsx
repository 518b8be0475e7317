import { act, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { cleanup } from "@testing-library/react";
import { SessionHarness, deferred } from "../test-support/session";
import { SessionProvider, useSession } from "./SessionProvider";

afterEach(() => cleanup());

function Probe() {
  const s = useSession();
  return (
    <div>
      <span data-testid="ready">{String(s.ready)}</span>
      <span data-testid="status">{s.status}</span>
      <button onClick={() => void s.start()}>start</button>
    </div>
  );
}

describe("SessionProvider", () => {
  it("mounts once under strict mode, with one listener per event, and hands state to the pages", async () => {
    const h = new SessionHarness();
    render(
      <StrictMode>
        <SessionProvider engine={() => h.engine}>
          <Probe />
        </SessionProvider>
      </StrictMode>,
    );
    await waitFor(() => expect(screen.getByTestId("ready").textContent).toBe("true"));
    expect(h.log.filter((c) => c === "native_recording_recover")).toHaveLength(1);
    expect(h.listeners.get("app:close-requested")).toHaveLength(1);
    expect(h.listeners.get("overlay:request-suggestion")).toHaveLength(1);
    await act(async () => screen.getByText("start").click());
    await waitFor(() => expect(screen.getByTestId("status").textContent).toBe("recording"));
  });

  it("shows the closing screen while the session is saved, then the closing line", async () => {
    const saving = deferred<unknown>();
    const h = new SessionHarness({ answers: { session_save: { pending: saving } } });
    render(
      <SessionProvider engine={() => h.engine}>
        <Probe />
      </SessionProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("ready").textContent).toBe("true"));
    await act(async () => screen.getByText("start").click());
    await waitFor(() => expect(screen.getByTestId("status").textContent).toBe("recording"));
    act(() => h.line("последняя фраза"));
    act(() => h.deliver("app:close-requested"));
    expect(screen.getByTestId("closing-screen").textContent).toBe(
      "Сохраняю запись и сессию — окно закроется само, как только всё будет на диске.",
    );
    await act(async () => saving.resolve(null));
    await waitFor(() => expect(screen.getByTestId("closing-screen").textContent).toBe("Закрываюсь…"));
    await waitFor(() => expect(h.log.at(-1)).toBe("app_quit"));
  });

  it("useSession fails outside the provider", () => {
    const quiet = console.error;
    console.error = () => {};
    try {
      expect(() => render(<Probe />)).toThrow("useSession must be used within SessionProvider");
    } finally {
      console.error = quiet;
    }
  });
});
