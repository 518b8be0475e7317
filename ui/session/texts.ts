/** Every text the session engine shows, logs or writes, in one place. */

export const TEXT = {
  diarizeUnavailable: (e: string) => `Разделение голосов недоступно: ${e}`,
  qdetectFailed: (e: string) => `Локальный детектор вопросов не загрузился: ${e} — работает эвристика.`,
  localModelLoading: "Загружаю локальную модель…",
  nativeStartFailedNotice: (e: string) => `Нативная запись не запустилась: ${e}. Используется совместимый режим WebM.`,
  nativeUnavailable: (message: string | null) =>
    `Нативная запись недоступна${message ? `: ${message}` : ""}. Используется совместимый режим WebM.`,
  noSystemAudioLead: "Системный звук НЕ захвачен — в транскрипт попадёт только микрофон.",
  noSystemAudioPermission:
    "Проверьте разрешение «Запись экрана» в настройках Ванторел и перезапустите приложение.",
  noSystemAudioRestart:
    "Остановите сессию и запустите заново: в окне выбора выберите «Весь экран» и включите переключатель «Также предоставить доступ к звуку системы» (при выборе отдельного окна система звук не отдаёт).",
  cancelled: "Сессия отменена",
  startFailed: (e: string) => `Не удалось начать сессию: ${e}`,
  nativeStopFailed: (e: string) => `Не удалось штатно завершить запись: ${e}. Фрагменты сохранены на диске.`,
  abnormalRecording: "Запись завершилась аварийно; сохранён пригодный фрагмент.",
  recordingDownloaded: (e: string) => `Не удалось сохранить в папку записей, файл ушёл в загрузки: ${e}`,
  transcriptNotSaved: (e: string) => `Транскрипт не сохранился в папку: ${e}`,
  uploadAttached: "Запись ушла в кабинет, к собесу.",
  uploadUnattached: "Запись ушла в кабинет — в «Записи без собеса».",
  historyNotSaved: (e: string) => `Сессия не записана в историю: ${e}`,
  pauseFailed: (e: string) => `Пауза записи не сработала: ${e}`,
  videoLost: (r: string) => `Видео перестало записываться: ${r}. Звук и транскрипт пишутся дальше, видео перезапускается.`,
  videoRestored: "Видео снова записывается. В записи останется пропуск на пару секунд.",
  videoUnavailable: (r: string) => `Видео не записывается: ${r}. Звук и транскрипт сохраняются.`,
  captureFailed: (r: string) => `Запись остановилась: ${r}. Нажмите «Стоп» — всё записанное до этого момента сохранится.`,
  microphone: (n: number) => `Микрофон ${n}`,
  budgetReached: (budget: number) =>
    `Автоподсказки остановлены: лимит ${budget.toFixed(0)} ₽ за сессию достигнут. Ручная кнопка доступна.`,
  budgetAlreadyReached: "Лимит автоподсказок за эту сессию уже достигнут. Ручная кнопка доступна.",
  answerCut: (partial: string, message: string) => `${partial}\n\n_…ответ оборвался: ${message}_`,
  answerFailed: (message: string) => `Ошибка: ${message}`,
  nothingToExpand: "Разворачивать пока нечего: собеседник ещё ничего не спросил.",
  expandQuestion: (text: string) =>
    `Разверни ответ на последний вопрос собеседника: «${text}». Для проговаривания: прямой ответ, затем 3–5 тезисов с примером.`,
  expandShown: (text: string) => `Подробнее: ${text}`,
  snipFailed: (e: string) => `Не удалось открыть выделение области: ${e}`,
  snipLimit: (limit: number) => `Уже прикреплено ${limit} скриншота — отправьте вопрос или уберите лишние.`,
  snipAttached: "Скриншот прикреплён. Можно добавить ещё (до 4), задать вопрос или отправить как есть.",
  recoveredOne: (suffix: string) => `Восстановлена запись, прерванная сбоем${suffix} — см. «Историю».`,
  recoveredMany: (count: number, suffix: string) =>
    `Восстановлены записи, прерванные сбоем: ${count}${suffix} — см. «Историю».`,
  recoveredAudioOnly: " (видео не записалось — сохранён звук)",
  recoveryFailed: (id: string, e: string) => `Не удалось восстановить запись ${id}: ${e}`,
  recoveryUnknown: "причина неизвестна",
  recoveredAudioTitle: "Восстановленный звук",
  recoveredVideoTitle: "Восстановленная запись",
  closingBusy: "Сохраняю запись и сессию — окно закроется само, как только всё будет на диске.",
  closingIdle: "Закрываюсь…",
  useSessionOutside: "useSession must be used within SessionProvider",
} as const;

/** Log lines (the application log is in English apart from the texts they quote). */
export const LOG = {
  nativeProbe: (backend: string, engine: string | null, encoders: string[]) =>
    `[recording] native: ${backend}, engine=${engine || "?"}, encoders=${encoders.join("/")}`,
  fallback: (message: string) => `[recording] FALLBACK to webview WebM — ${message}`,
  probeUnavailable: "probe unavailable",
  nativeStartFailed: (e: string) => `[recording] native start failed: ${e}`,
  untranscribed: (n: number) => `[recording] stop: ${n} speech segment(s) still untranscribed after the wait`,
  overlayToggleFailed: (e: string) => `overlay toggle failed: ${e}`,
  recoverySaveFailed: (id: string, e: string) => `[recovery] history entry for ${id} failed: ${e}`,
  closeFailed: (e: string) => `[close] finishing the session failed: ${e}`,
} as const;

/** Report headings and labels. */
export const REPORT = {
  heading: "# Мок-собеседование — ",
  context: "## Контекст созвона",
  notes: "## Заметки",
  transcript: "## Транскрипт",
  markerLine: "_⚡ запрошена подсказка_",
  hints: "## Подсказки нейронки",
  answers: "## Вопросы ассистенту",
  untranscribed: (n: number) =>
    `_⚠ Не дождались расшифровки фрагментов речи к концу сессии: ${n} — их нет в транскрипте._`,
} as const;
