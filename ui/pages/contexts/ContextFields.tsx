/** The title and briefing fields of one context, as the contexts page and the start dialog edit it. */
import type { ReactNode } from "react";
import { Input, Label, Textarea } from "../../kit/form";

export const TITLE_PLACEHOLDER = "напр. Frontend Junior · алгоритмы + вёрстка";
export const BODY_PLACEHOLDER =
  "Чем занимаемся на этом созвоне, что проверяем, на чём заострить внимание…\n\n" +
  "Например: мок-собес на Junior Frontend. Проверить основы JS (замыкания, event loop), вёрстку по макету, умение рассуждать вслух. Копать в глубину при поверхностных ответах.";

export interface ContextFieldsProps {
  /** Prefix of the two fields' ids: two editors may be in the document at once. */
  idPrefix: string;
  titleLabel: string;
  title: string;
  body: string;
  bodyClassName: string;
  onTitle: (title: string) => void;
  onBody: (body: string) => void;
  /** Shown under the briefing. */
  bodyNote?: ReactNode;
}

export function ContextFields({ idPrefix, titleLabel, title, body, bodyClassName, onTitle, onBody, bodyNote }: ContextFieldsProps) {
  return (
    <>
      <div className="flex flex-col gap-1.5">
        <Label htmlFor={`${idPrefix}-title`}>{titleLabel}</Label>
        <Input id={`${idPrefix}-title`} value={title} placeholder={TITLE_PLACEHOLDER} onChange={(e) => onTitle(e.target.value)} />
      </div>
      <div className="flex flex-col gap-1.5">
        <Label htmlFor={`${idPrefix}-body`}>Вводные для AI</Label>
        <Textarea
          id={`${idPrefix}-body`}
          value={body}
          placeholder={BODY_PLACEHOLDER}
          className={bodyClassName}
          onChange={(e) => onBody(e.target.value)}
        />
        {bodyNote}
      </div>
    </>
  );
}
