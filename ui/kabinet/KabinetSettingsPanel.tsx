import { useId, useState, type KeyboardEvent } from "react";
import { Check, GraduationCap, Loader2 } from "lucide-react";
import { Button } from "../kit/Button";
import { Input, Label } from "../kit/form";
import { errorText } from "../kit/errors";
import { SettingsAnchor } from "../pages/settings/controls";
import { useKabinetContext } from "./context";
import { SectionCard, StatusRow } from "./SectionCard";
import { PANEL_TEXT } from "./texts";

export const CODE_MAX = 12;

/** Pairing by the code from the cabinet, the pairing's status, and unpairing. */
export function KabinetSettingsPanel() {
  const { kabinet } = useKabinetContext();
  const inputId = useId();
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const canPair = code.trim() !== "" && !kabinet.busy;

  const pair = async () => {
    if (!canPair) return;
    setError(null);
    try {
      await kabinet.pair(code);
      setCode("");
    } catch (e) {
      setError(errorText(e));
    }
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") void pair();
  };

  return (
    <SectionCard id="s-kabinet" icon={GraduationCap} title={PANEL_TEXT.kabinetTitle}>
      {kabinet.connected ? (
        <div className="space-y-1.5">
          <StatusRow
            text={kabinet.menteeName ? `${PANEL_TEXT.connected}: ${kabinet.menteeName}` : PANEL_TEXT.connected}
            action={
              <Button size="sm" variant="secondary" onClick={() => void kabinet.unpair()}>
                {PANEL_TEXT.unpair}
              </Button>
            }
          />
          {kabinet.error && <p className="text-xs text-destructive">{kabinet.error}</p>}
        </div>
      ) : (
        <SettingsAnchor label={PANEL_TEXT.codeLabel} className="space-y-1.5">
          <Label htmlFor={inputId}>{PANEL_TEXT.codeLabel}</Label>
          <p className="text-xs text-muted-foreground">{PANEL_TEXT.codeHint}</p>
          <div className="flex items-center gap-2">
            <Input
              id={inputId}
              className="font-mono tracking-widest"
              placeholder={PANEL_TEXT.codePlaceholder}
              maxLength={CODE_MAX}
              autoComplete="off"
              spellCheck={false}
              value={code}
              onChange={(e) => setCode(e.target.value.toUpperCase().slice(0, CODE_MAX))}
              onKeyDown={onKey}
            />
            <Button size="sm" disabled={!canPair} onClick={() => void pair()}>
              {kabinet.busy ? <Loader2 className="size-3.5 animate-spin" aria-hidden /> : <Check className="size-3.5" aria-hidden />}
              {PANEL_TEXT.pair}
            </Button>
          </div>
          {error && <p className="text-[11px] text-destructive">{error}</p>}
        </SettingsAnchor>
      )}
    </SectionCard>
  );
}
