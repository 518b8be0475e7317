/**
 * The "recording" dot's pulse, stepped a few times a second from a timer instead of run as a CSS
 * animation: a CSS animation has the page composited on every frame for as long as it runs, which
 * with a software renderer cost more than two cores through a session. Eight steps a second look the same
 * at the dot's size.
 */
export const PULSE_PERIOD_MS = 2000;
export const PULSE_STEP_MS = 125;

/** The dot's opacity `elapsedMs` into the pulse: 1 at the start of each period, 0.5 half-way. */
export function pulseOpacity(elapsedMs: number): number {
  const phase = (((elapsedMs % PULSE_PERIOD_MS) + PULSE_PERIOD_MS) % PULSE_PERIOD_MS) / PULSE_PERIOD_MS;
  return 1 - Math.min(phase, 1 - phase);
}
