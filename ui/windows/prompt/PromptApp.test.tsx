import { describe, expect, it } from "vitest";
import { readPromptParams } from "./PromptApp";

describe("prompt texts from the address", () => {
  it.each([
    ["", { title: "Собес начинается", subtitle: "", stageId: "" }],
    ["?title=%D0%AF%D0%BD%D0%B4%D0%B5%D0%BA%D1%81%2014%3A00&subtitle=Backend&stage=s-42", { title: "Яндекс 14:00", subtitle: "Backend", stageId: "s-42" }],
    ["?title=&stage=", { title: "", subtitle: "", stageId: "" }],
    ["?subtitle=a%26b%3Dc", { title: "Собес начинается", subtitle: "a&b=c", stageId: "" }],
  ])("%s", (search, params) => {
    expect(readPromptParams(search)).toEqual(params);
  });
});
