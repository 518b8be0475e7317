/**
 * A small round status dot that pulses while `on`; its own component, so that each step re-renders
 * the dot alone.
 *
 * It steps with the clock beside it: a step when `beat` (the clock's whole seconds) changes and one
 * half a second later. Every change on screen costs a recorded frame and, in the overlay, a composite
 * of the whole window; stepping on its own timer, each window's dot and each clock changed at
 * moments of their own, four or five a second together instead of two.
 */
import { useEffect, useState, type HTMLAttributes } from "react";
import { PULSE_STEP_MS, pulseOpacity } from "./pulse";

export function PulseDot({ on, beat, style, ...rest }: { on: boolean; beat: number } & HTMLAttributes<HTMLSpanElement>) {
  // The beat whose second step is showing; any other value shows the beat's first step.
  const [secondStepOf, setSecondStepOf] = useState<number | null>(null);
  useEffect(() => {
    if (!on) return;
    const timer = setTimeout(() => setSecondStepOf(beat), PULSE_STEP_MS);
    return () => clearTimeout(timer);
  }, [on, beat]);
  const step = 2 * beat + (secondStepOf === beat ? 1 : 0);
  const opacity = on ? pulseOpacity(step * PULSE_STEP_MS) : undefined;
  return <span {...rest} style={{ ...style, opacity }} />;
}
