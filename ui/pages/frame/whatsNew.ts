/** The built-in release notes and the frame's small rules. */
import type { PlatformInfo } from "../../bridge/types";
import type { UpdateState } from "../services/updates";

export interface ReleaseNote {
  version: string;
  date: string;
  platform?: "macos" | "windows";
  notes: string;
}

export interface WhatsNewEntry {
  version: string;
  date?: string;
  notes: string;
  pending?: boolean;
}

/** Newest first; an entry without a platform belongs to every system. */
export const WHATS_NEW: readonly ReleaseNote[] = [
  {
    version: "2.3.3",
    date: "11 августа 2026",
    notes:
      "У закреплённых заметок появился цвет бумаги — белый, чёрный и пастельные, как у стикеров. Окошко настроек панели теперь закрывается щелчком мимо него, а за нижние углы стало проще браться, чтобы менять размер.",
  },
  {
    version: "2.3.3",
    date: "11 августа 2026",
    platform: "windows",
    notes:
      "Список микрофонов больше не бывает пустым: приложение показывало «устройства не найдены», даже когда писало звук с этого самого микрофона.",
  },
  {
    version: "2.3.1",
    date: "11 августа 2026",
    notes:
      "Закреплённые заметки стали удобнее: заметку можно переименовать прямо в панели, у каждой заметки свой значок закрепления — рядом со счётчиком страниц и на экране сессии, — а переключатель страниц показывается только когда страниц больше одной. Настройки прозрачности и размера текста переехали в саму панель.",
  },
  {
    version: "2.3.0",
    date: "11 августа 2026",
    notes:
      "Автоподсказки больше не выключаются сами: раньше тумблер сбрасывался при каждом запуске приложения, и можно было прийти на собес с молчащим помощником. Теперь включил один раз — работает всегда. Заодно подсказки стали слышать вопросы, в которых нет знака вопроса: «вы работали с аналитикой», «у вас есть дизайн-система».",
  },
  {
    version: "2.3.0",
    date: "11 августа 2026",
    platform: "macos",
    notes:
      "Можно снова выбирать, что записывать: в настройках появился переключатель «спрашивать перед каждой сессией». По умолчанию по-прежнему пишется весь экран без вопросов.",
  },
  {
    version: "2.3.0",
    date: "11 августа 2026",
    platform: "windows",
    notes:
      "Микрофон теперь выбирается и на Windows — иконка со стрелкой рядом с таймером. Список берётся от того же слоя, который потом и записывает, так что выбор действительно применяется.",
  },
  {
    version: "2.2.0",
    date: "11 августа 2026",
    notes:
      "Появились **закреплённые заметки**: свой раздел в меню и окно, которое висит поверх созвона. Заметка состоит из страниц — их листают стрелками прямо во время разговора и дописывают, не переключаясь в главное окно. Нейронке эти заметки не показываются: для неё осталось отдельное поле на странице сессии.",
  },
  {
    version: "2.2.0",
    date: "11 августа 2026",
    platform: "macos",
    notes:
      "Запись стала втрое легче: два часа занимают примерно 2,2 ГБ вместо 6,7. Звук пишется двумя дорожками — «Собеседник» и «Вы» раздельно, так что запись можно свести и порезать. Микрофон теперь выбирается: иконка со стрелкой рядом с таймером. Смена наушников посреди сессии больше не обнуляет файл.",
  },
  {
    version: "2.1.0",
    date: "10 августа 2026",
    platform: "macos",
    notes:
      "Запись экрана больше не спрашивает, что записывать — приложение пишет экран само, без окна выбора и плашки «идёт демонстрация». Вторая и последующие сессии за один запуск больше не зависают на «Запускаю».",
  },
  {
    version: "2.1.0",
    date: "10 августа 2026",
    platform: "windows",
    notes:
      "Whisper убран окончательно: его файлы удаляются, а из настроек пропали переключатели, которые уже ничего не делали. Распознавание речи работает на GigaAM или Parakeet — выбор в настройках. Появилась версия для Mac, ссылки — там же, в разделе «Обновления».",
  },
];

/** The list the what's-new dialog shows: a downloaded update first, then this system's notes. */
export function whatsNewFor(update: UpdateState, platform: Pick<PlatformInfo, "os"> | null): WhatsNewEntry[] {
  const list: WhatsNewEntry[] = [];
  if (update.phase === "ready" && update.notes.trim() !== "") {
    list.push({ version: update.version, notes: update.notes, pending: true });
  }
  const own = platform?.os === "macos" ? "macos" : "windows";
  for (const n of WHATS_NEW) {
    if (n.platform === undefined || n.platform === own) list.push({ version: n.version, date: n.date, notes: n.notes });
  }
  return list;
}

/** The update bar's fill in per cent. */
export function updateBarPercent(progress: number): number {
  return Math.max(4, Math.round(progress * 100));
}

/** The first-run setup opens until it has been seen and nothing it handles is missing. */
export function firstRunOpen(ready: boolean, onboardingSeen: boolean, missing: readonly unknown[]): boolean {
  return ready && (!onboardingSeen || missing.length > 0);
}
