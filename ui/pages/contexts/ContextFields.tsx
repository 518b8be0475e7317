/** The title and briefing fields of one context, as the contexts page and the start dialog edit it. */
import { useCallback, useState, type ReactNode } from "react";
import { Input, Label, Textarea } from "../../kit/form";
import { BODY_PLACEHOLDER, TITLE_PLACEHOLDER, type ContextPreset } from "./contexts";

/** The preset being edited: which one (null: a new one), its two fields, and whether they are saved as shown. */
export function useContextDraft() {
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [saved, setSaved] = useState(false);
  /** Shows `preset`, or a new preset holding `newBody`. */
  const open = useCallback((preset: ContextPreset | null, newBody = "") => {
    setSelectedId(preset?.id ?? null);
    setTitle(preset?.title ?? "");
    setBody(preset?.body ?? newBody);
    setSaved(false);
  }, []);
  // Any edit makes the fields unsaved again.
  const edits = {
    onTitle: (text: string) => {
      setTitle(text);
      setSaved(false);
    },
    onBody: (text: string) => {
      setBody(text);
      setSaved(false);
    },
  };
  return { selectedId, setSelectedId, title, setTitle, body, setBody, saved, setSaved, open, edits };
}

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
