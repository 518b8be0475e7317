/**
 * The "recording" dot's pulse, stepped instead of run as a CSS animation: every
 * change of the dot has its window composited again, and with a software renderer each composite
 * of the overlay is dear. A CSS animation composites every frame (more than two cores through a
 * session); eight steps a second still cost about a third of a core, counting both windows' dots.
 * Two steps a second (full, three quarters, half, three quarters) still read as a slow pulse at the
 * dot's size, for about a tenth of a core.
 */
export const PULSE_PERIOD_MS = 2000;
export const PULSE_STEP_MS = 500;

/** The dot's opacity `elapsedMs` into the pulse: 1 at the start of each period, 0.5 half-way. */
export function pulseOpacity(elapsedMs: number): number {
  const phase = (((elapsedMs % PULSE_PERIOD_MS) + PULSE_PERIOD_MS) % PULSE_PERIOD_MS) / PULSE_PERIOD_MS;
  return 1 - Math.min(phase, 1 - phase);
}
