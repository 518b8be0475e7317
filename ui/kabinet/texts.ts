/** Every text the cabinet link, the planner and their panels show, log, send or write. */

export const KABINET_TEXT = {
  contextLead:
    "Сведения о человеке из кабинета менторства. Если что-то здесь расходится с «Контекстом созвона», верь контексту созвона — его человек написал сам перед этим созвоном.",
  thisInterview: (parts: string[], date: string) => `Этот собес: ${[...parts, date].join(" · ")}`,
  vacancy: (url: string) => `Вакансия: ${url}`,
  documentLabels: {
    legend: "Легенда (опыт и история, как человек их рассказывает)",
    resume: "Резюме",
    pitch: "Самопрезентация",
  },
  pastHeading:
    "Прошлые собесы (что уже спрашивали — не повторяйся в подсказках про то, что человек уже отвечал там хорошо):",
  pastEntry: (company: string, stage: string, date: string, summary: string) =>
    `— ${company} · ${stage} · ${date}\n${summary}`,
  promptTitle: (company: string, stage: string, time: string) => `${company} · ${stage} в ${time}`,
  /** The native side's refusal of an upload that can never fit. */
  tooLarge: "Сессия слишком большая для кабинета.",
} as const;

export const KABINET_LOG = {
  uploadFailed: (id: string, error: string) => `[kabinet] upload ${id} failed: ${error}`,
  uploadRefused: (id: string, error: string) => `[kabinet] upload ${id} refused for good: ${error}`,
  promptFailed: (error: string) => `[kabinet] prompt failed: ${error}`,
} as const;

/**
 * Failures of the native side after which the record itself is not at fault: the connection, the
 * pairing. The queue stops on these and the next run tries again.
 */
export const KABINET_TRANSIENT = [
  "Кабинет не ответил вовремя. Проверь интернет и попробуй ещё раз.",
  "Нет связи с кабинетом. Проверь интернет.",
  "Ванторел не подключён к кабинету.",
  "Ванторел отключён от кабинета. Подключи заново кодом из кабинета.",
] as const;

export const HH_TEXT = {
  accountFallback: "аккаунт hh",
  loginExpired: "Вход на hh в Ванторел закончился — ученику нужно войти заново",
  captcha: "hh попросил капчу — ученику нужно открыть окно hh в Ванторел и пройти её",
  layoutChanged: (message: string) => `hh поменял страницу: ${message}. Автоотклики на паузе — нужна новая версия Ванторел`,
  testSkip: "У вакансии тест работодателя",
  failure: (message: string, code: string) => `${message} (${code})`,
  applyFallback: (kind: string, status: number | null | undefined) => `hh: ${kind} ${status ?? ""}`,
  /** The plan lacks what the pace and the quota need: the planner applies nowhere until it is mended. */
  planMalformed: (fields: string[]) =>
    `Кабинет прислал неполный план автооткликов (нет или не читается: ${fields.join(", ")}) — Ванторел не откликается, пока план не исправят`,
} as const;

/** Activity lines: "[hh] {tone}: {text}". */
export const HH_ACTIVITY = {
  nothingNew: "Новых вакансий нет, загляну через час",
  limit: "hh не принимает отклики до завтра",
  skipped: (title: string, company: string, text: string) => `${title}, ${company} · ${text}`,
  sent: (title: string, company: string) => `${title}, ${company}`,
  notSent: (title: string, company: string) => `${title}, ${company} · отклик не ушёл`,
  crash: (error: string) => `Сбой, повторю через 10 минут: ${error}`,
  signedIn: (name: string) => `Вошёл на hh: ${name || "аккаунт"}`,
  signedOut: "Вышел из hh",
  reportFailed: (action: string, error: string) => `[hh] cabinet ${action} failed: ${error}`,
} as const;

/** What a blocked planner says in the job-site panel. */
export const BLOCK_TEXT = {
  login: "Вход на hh закончился — войди заново",
  captcha: "hh просит пройти капчу",
  broken: "hh поменял страницу — нужна новая версия Ванторел",
  limit: "hh больше не принимает отклики сегодня",
} as const;

export const PANEL_TEXT = {
  kabinetTitle: "Кабинет",
  connected: "Подключено",
  unpair: "Отключить",
  codeLabel: "Код из кабинета",
  codeHint: "Кабинет → «Поиск работы» → «Ванторел» → «Показать код». Код действует 10 минут.",
  codePlaceholder: "Y2R-34Q",
  pair: "Подключить",
  /** The card title when the job site has not told its domain yet (the account's `host` names it). */
  hhTitle: "hh",
  hhConnected: (name: string) => `Подключено: ${name || "аккаунт hh"}`,
  hhWaiting: "Войди в свой аккаунт в окне hh",
  hhNotConnected: "Не подключено",
  hhLogin: "Войти в hh",
  hhWaitingButton: "Жду входа",
  hhLogout: "Выйти",
  hhOpen: "Открыть hh",
} as const;
