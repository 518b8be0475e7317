/** Texts a recognizer returned that must not become transcript lines. */

/**
 * Phrases recognizers invent on silence and noise (credits of subtitled videos, channel
 * sign-offs, sound captions). Case-insensitive and without the Unicode flag, so `\w` is ASCII
 * only: "Субтитры сделал Иван" is a real sentence, "Субтитры сделал SubMaker42" a credit.
 */
export const HALLUCINATION_PATTERNS: readonly RegExp[] = [
  /^субтитры\s+(делал|сделал|делала|сделала|создавал|создал|подготовил)\s+[\w.\- ]{1,40}$/i,
  /^субтитры\s+сделаны\s+сообществом\s+.+$/i,
  /^субтитры\s+подготовлены\s+.+$/i,
  /^редактор\s+субтитров\s+.+$/i,
  /^корректор\s+[\w.\- ]{1,40}$/i,
  /^продолжение\s+следует[.!…]*$/i,
  /^(спасибо|благодарю)\s+за\s+просмотр[.!…]*$/i,
  /^подписывайтесь\s+на\s+(канал|наш канал)[.!…]*$/i,
  /^ставьте\s+лайк.{0,30}$/i,
  /^до\s+встречи\s+в\s+следующем\s+видео[.!…]*$/i,
  /^thanks?\s+for\s+watching[.!…]*$/i,
  /^\[?\(?(музыка|аплодисменты|смех|шум|тишина)\)?\]?[.!…]*$/i,
];

export function isHallucination(text: string): boolean {
  const normalised = text.trim().replace(/\s+/g, " ");
  return HALLUCINATION_PATTERNS.some((pattern) => pattern.test(normalised));
}

const UKRAINIAN_LETTERS = /[іїєґ]/i;
/** Whole words only: no letter, digit or underscore (of any script) on either side. */
const UKRAINIAN_WORDS =
  /(?<![\p{L}\p{N}_])(що|який|треба|дуже|немає|будь ласка|дякую|зараз|робота|питання|відповідь|розумі|потрібно|також|тільки|більше|менше|тому що|напевно|звичайно)(?![\p{L}\p{N}_])/iu;
const CYRILLIC = /[а-яё]/gi;
const LATIN = /[a-z]/gi;

/** True for a text that is not the session's language; only Russian sessions are checked. */
export function isWrongLanguage(text: string, language: string): boolean {
  if (language !== "ru") return false;
  const trimmed = text.trim();
  if (UKRAINIAN_LETTERS.test(trimmed) || UKRAINIAN_WORDS.test(trimmed)) return true;
  const cyrillic = trimmed.match(CYRILLIC)?.length ?? 0;
  const latin = trimmed.match(LATIN)?.length ?? 0;
  const total = cyrillic + latin;
  const words = trimmed.split(/\s+/).length;
  return total >= 24 && words >= 6 && cyrillic / total < 0.15;
}
