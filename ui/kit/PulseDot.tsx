/** A small round status dot that pulses while `on`; its own component, so that each step re-renders the dot alone. */
import { useEffect, useState, type HTMLAttributes } from "react";
import { PULSE_STEP_MS, pulseOpacity } from "./pulse";

export function PulseDot({ on, style, ...rest }: { on: boolean } & HTMLAttributes<HTMLSpanElement>) {
  const [opacity, setOpacity] = useState<number | undefined>(undefined);
  useEffect(() => {
    if (!on) {
      setOpacity(undefined);
      return;
    }
    const started = performance.now();
    setOpacity(1);
    const timer = setInterval(() => setOpacity(pulseOpacity(performance.now() - started)), PULSE_STEP_MS);
    return () => clearInterval(timer);
  }, [on]);
  return <span {...rest} style={{ ...style, opacity }} />;
}
