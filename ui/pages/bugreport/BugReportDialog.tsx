/** The bug report dialog over the control panel: description, screenshots, diagnostics, send. */
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Bug, CircleCheck, LoaderCircle, Paperclip, X } from "lucide-react";
import { bugReportApi } from "../../bridge/commands";
import type { Settings } from "../../assistant/settings";
import { Button } from "../../kit/Button";
import { Input, Label, Switch, Textarea } from "../../kit/form";
import { getAppVersion, openFileDialog } from "../services/links";
import {
  attachButtonText,
  BUG_TEXTS,
  BugReportModel,
  isBlank,
  MAX_BUG_DESCRIPTION,
  MAX_BUG_NAME,
  pathName,
  removeLabel,
  SCREENSHOT_EXTENSIONS,
  type BugReportDeps,
} from "./bugReport";

export interface BugReportDialogProps {
  open: boolean;
  settings: Settings;
  lastError: string | null;
  onClose: () => void;
  onSaveName: (name: string) => void;
}

export function defaultBugReportDeps(): BugReportDeps {
  return {
    version: getAppVersion,
    pickScreenshots: () =>
      openFileDialog({
        multiple: true,
        title: BUG_TEXTS.dialogTitle,
        filters: [{ name: BUG_TEXTS.filterName, extensions: [...SCREENSHOT_EXTENSIONS] }],
      }),
    send: (report) => bugReportApi.send(report),
    timers: { setTimeout: (fn, ms) => setTimeout(fn, ms) },
  };
}

export function BugReportDialog({ open, settings, lastError, onClose, onSaveName }: BugReportDialogProps) {
  const [model] = useState(() => new BugReportModel(defaultBugReportDeps()));
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const description = useRef<HTMLTextAreaElement>(null);
  // The latest callbacks for a send that ends after the dialog was closed or re-rendered.
  const latest = useRef({ onClose, onSaveName });
  latest.current = { onClose, onSaveName };
  const wasOpen = useRef(false);
  // The name a send stored: its arrival in the settings is no reason to clear the form.
  const savedName = useRef<string | null>(null);

  useEffect(() => {
    const opening = open && !wasOpen.current;
    wasOpen.current = open;
    if (!open) return;
    const ownSave = settings.coachName === savedName.current;
    if (opening || (model.getState().status !== "sending" && !ownSave)) model.open(settings.coachName);
    if (opening) description.current?.focus();
  }, [open, settings.coachName, model]);

  if (!open) return null;
  const sending = state.status === "sending";
  const sent = state.status === "sent";
  const send = () =>
    void model.send({
      settings,
      lastError,
      onSaveName: (name) => {
        savedName.current = name;
        latest.current.onSaveName(name);
      },
      onClose: () => latest.current.onClose(),
    });

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" role="dialog" aria-modal="true" aria-label={BUG_TEXTS.title}>
      <div className="flex max-h-[90vh] w-full max-w-[512px] flex-col rounded-xl border border-border bg-card text-card-foreground shadow-xl">
        <div className="flex items-center gap-2 border-b border-border px-4 py-3">
          <Bug size={16} className="text-primary" />
          <h2 className="flex-1 text-sm font-semibold">{BUG_TEXTS.title}</h2>
          <Button variant="ghost" size="icon" className="size-7" title={BUG_TEXTS.close} aria-label={BUG_TEXTS.close} onClick={onClose}>
            <X size={16} />
          </Button>
        </div>
        {sent ? (
          <div className="flex flex-col items-center gap-3 px-4 py-10 text-center" role="status" data-testid="bug-sent">
            <CircleCheck size={36} className="text-[color:var(--success)]" />
            <p className="text-sm">{BUG_TEXTS.sent}</p>
          </div>
        ) : (
          <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-4 py-4">
            <div className="space-y-1.5">
              <Label htmlFor="bug-name">{BUG_TEXTS.nameLabel}</Label>
              <Input
                id="bug-name"
                value={state.name}
                maxLength={MAX_BUG_NAME}
                placeholder={BUG_TEXTS.namePlaceholder}
                onChange={(e) => model.setName(e.target.value)}
              />
            </div>
            <div className="space-y-1.5">
              <Label htmlFor="bug-description">{BUG_TEXTS.descriptionLabel}</Label>
              <Textarea
                id="bug-description"
                ref={description}
                value={state.description}
                maxLength={MAX_BUG_DESCRIPTION}
                placeholder={BUG_TEXTS.descriptionPlaceholder}
                className="min-h-[120px]"
                onChange={(e) => model.setDescription(e.target.value)}
              />
            </div>
            <div className="space-y-2">
              <Button variant="outline" size="sm" disabled={sending} onClick={() => void model.chooseScreenshots()}>
                <Paperclip size={14} />
                {attachButtonText(state.screenshots.length)}
              </Button>
              {state.screenshots.length > 0 && (
                <ul className="space-y-1" data-testid="bug-screenshots">
                  {state.screenshots.map((path, i) => {
                    const name = pathName(path);
                    return (
                      <li key={`${path}-${i}`} className="flex items-center gap-2 rounded-md border border-border px-2 py-1 text-xs">
                        <span className="min-w-0 flex-1 truncate" title={path}>
                          {name}
                        </span>
                        <button
                          type="button"
                          aria-label={removeLabel(name)}
                          title={removeLabel(name)}
                          disabled={sending}
                          onClick={() => model.removeScreenshot(i)}
                          className="shrink-0 rounded p-0.5 text-muted-foreground hover:text-foreground disabled:opacity-50"
                        >
                          <X size={12} />
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
              <p className="text-xs text-muted-foreground">{BUG_TEXTS.hint}</p>
            </div>
            <label className="flex items-start gap-3 text-xs text-muted-foreground">
              <Switch checked={state.diagnostics} onCheckedChange={model.setDiagnostics} className="mt-0.5" />
              <span>{BUG_TEXTS.diagnostics}</span>
            </label>
            {state.status === "error" && (
              <p className="select-text break-words text-sm text-destructive" role="alert" data-testid="bug-error">
                {state.error}
              </p>
            )}
          </div>
        )}
        {!sent && (
          <div className="flex justify-end gap-2 border-t border-border px-4 py-3">
            <Button variant="ghost" size="sm" onClick={onClose}>
              {BUG_TEXTS.cancel}
            </Button>
            <Button size="sm" disabled={sending || isBlank(state.description)} onClick={send}>
              {sending && <LoaderCircle size={14} className="animate-spin" />}
              {BUG_TEXTS.send}
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}
