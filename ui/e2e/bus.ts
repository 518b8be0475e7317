/**
 * One event bus for several test pages, as the native side broadcasts every emitted event to
 * all windows: each page's emits are relayed to the listeners of every other page. Call before
 * the pages navigate.
 */
import type { Page } from "playwright-core";

export async function shareEventBus(pages: Page[]): Promise<void> {
  for (const from of pages) {
    await from.exposeFunction("__fakeIpcBus", async (event: string, payload: unknown) => {
      for (const to of pages) {
        if (to === from || to.isClosed()) continue;
        await to
          .evaluate(([e, p]) => window.__fakeIpc?.emit(e as string, p), [event, payload] as const)
          .catch(() => {});
      }
    });
  }
}
