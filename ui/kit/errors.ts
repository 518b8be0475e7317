/** Text of any thrown value: an Error's message, anything else in its string form. */
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  try {
    return String(value);
  } catch {
    // Objects without a usable toString (null prototype, throwing toString) must not turn
    // the reporting of one failure into another.
    return Object.prototype.toString.call(value);
  }
}
