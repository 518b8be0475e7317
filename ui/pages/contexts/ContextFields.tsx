/** The title and briefing fields of one context, as the contexts page and the start dialog edit it. */
import type { ReactNode } from "react";
import { Input, Label, Textarea } from "../../kit/form";
import { BODY_PLACEHOLDER, TITLE_PLACEHOLDER } from "./contexts";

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
