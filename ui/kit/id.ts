/** A short random id: up to 8 base-36 digits of a random fraction, then the time in base 36. */
export function newId(): string {
  return Math.random().toString(36).slice(2, 10) + Date.now().toString(36);
}
