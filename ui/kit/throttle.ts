export interface Throttled<A extends unknown[]> {
  (...args: A): void;
  /** Stops a pending run and forgets the remembered arguments. */
  cancel(): void;
}

/**
 * Trailing throttle: the first call arms a timer of `intervalMs`; when it fires the function
 * runs once with the arguments of the latest call. Calls while the timer runs only update
 * the remembered arguments, so bursts collapse into one run per interval.
 */
export function throttle<A extends unknown[]>(fn: (...args: A) => void, intervalMs: number): Throttled<A> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: A | null = null;

  const throttled = ((...args: A) => {
    pending = args;
    if (timer !== null) return;
    timer = setTimeout(() => {
      timer = null;
      const args = pending;
      pending = null;
      if (args) fn(...args);
    }, intervalMs);
  }) as Throttled<A>;

  throttled.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    pending = null;
  };
  return throttled;
}
