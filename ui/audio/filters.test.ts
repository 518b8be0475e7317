import { describe, expect, it } from "vitest";
import { isHallucination, isWrongLanguage } from "./filters";

describe("hallucination filter", () => {
  it.each([
    ["Субтитры сделал SubMaker42", true],
    ["  [Музыка]  ", true],
    ["Субтитры сделал Иван", false],
    ["Корректор И.Иванова", false],
    ["Корректор A.Semenova", true],
    ["субтитры   делала\tDimaTorzok", true],
    ["Субтитры сделаны сообществом Amara.org", true],
    ["Субтитры подготовлены кем-то", true],
    ["Редактор субтитров А.Синецкая", true],
    ["Продолжение следует...", true],
    ["Продолжение следует, но позже", false],
    ["Спасибо за просмотр!", true],
    ["Благодарю за просмотр…", true],
    ["Спасибо за вопрос", false],
    ["Подписывайтесь на наш канал", true],
    ["Подписывайтесь на канал!!!", true],
    ["Ставьте лайк и подписывайтесь", true],
    ["Ставьте лайк, если вам понравилось это видео и все", false],
    ["До встречи в следующем видео", true],
    ["Thanks for watching!", true],
    ["thank for watching", true],
    ["Thanks for watching the demo", false],
    ["(аплодисменты)", true],
    ["[СМЕХ].", true],
    ["Тишина", true],
    ["Тишина в зале", false],
    ["Расскажите о своём опыте", false],
    ["", false],
  ])("%j → %s", (text, dropped) => {
    expect(isHallucination(text)).toBe(dropped);
  });
});

describe("language filter", () => {
  const latin6 = "Tell me about your last project please"; // 7 words, 32 letters
  it.each([
    ["Дуже дякую", "ru", true],
    ["Ну що ж, давайте", "ru", true],
    ["Работаю над проектом", "ru", false],
    ["Це її проєкт", "ru", true],
    ["ҐАНОК", "ru", true],
    ["Щоб было", "ru", false],
    ["дужественный подход", "ru", false],
    ["будь ласка", "ru", true],
    ["треба_x", "ru", false],
    [latin6, "ru", true],
    [latin6, "en", false],
    ["Tell me about your project", "ru", false],
    ["I use Kubernetes Docker Terraform daily", "ru", true],
    ["Мы используем Kubernetes Docker Terraform Ansible Jenkins", "ru", false],
    ["a b c d e f", "ru", false],
    ["Дуже дякую", "en", false],
  ])("%j in a %s session → wrong %s", (text, language, wrong) => {
    expect(isWrongLanguage(text, language)).toBe(wrong);
  });
});
