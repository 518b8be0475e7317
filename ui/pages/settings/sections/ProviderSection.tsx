import { useId, useState } from "react";
import { Check, KeyRound, Loader2 } from "lucide-react";
import { aiBalance } from "../../../bridge/commands";
import { useKabinetContext } from "../../../kabinet/context";
import { Button } from "../../../kit/Button";
import { cn } from "../../../kit/cn";
import { Input } from "../../../kit/form";
import { openUrl, PROVIDER_SIGNUP_URL } from "../../services/links";
import { AdvancedSettings, SettingsField, SettingsToggle, SettingsSection } from "../controls";
import { cabinetProvider, checkKey, cleanApiKey, paidByCabinet, PROVIDER_TEXT, type CheckMessage } from "../provider";
import type { SectionProps } from "./types";

const openSignup = () => void openUrl(PROVIDER_SIGNUP_URL).catch(() => {});

function LinkButton({ children }: { children: string }) {
  return (
    <button type="button" onClick={openSignup} className="font-medium text-primary underline-offset-2 hover:underline">
      {children}
    </button>
  );
}

export function ProviderSection({ settings, updateSetting }: SectionProps) {
  const { kabinet } = useKabinetContext();
  const keyId = useId();
  const record = cabinetProvider(kabinet.connected, kabinet.me);
  const paid = paidByCabinet(record, settings.zenroPaidBy);
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState<CheckMessage | null>(null);
  const write: SectionProps["updateSetting"] = (key, value) => updateSetting(key, value).catch(() => {});

  const check = async () => {
    setMessage(null);
    setChecking(true);
    try {
      setMessage(await checkKey(() => aiBalance()));
    } finally {
      setChecking(false);
    }
  };

  return (
    <SettingsSection icon={KeyRound} title={PROVIDER_TEXT.title} description={PROVIDER_TEXT.description}>
      {record?.connected && (
        <SettingsToggle
          label={PROVIDER_TEXT.paidBy}
          hint={record.limitRub ? PROVIDER_TEXT.paidLimit(record.limitRub) : undefined}
          checked={paid}
          onChange={(on) => void write("zenroPaidBy", on ? "kabinet" : "own")}
        />
      )}
      {!paid && (
        <SettingsField label={PROVIDER_TEXT.keyLabel}>
          <div className="flex items-center gap-2">
            <Input
              id={keyId}
              type="password"
              aria-label={PROVIDER_TEXT.keyLabel}
              placeholder={PROVIDER_TEXT.keyPlaceholder}
              autoComplete="off"
              spellCheck={false}
              value={settings.zenroApiKey}
              onChange={(e) => void write("zenroApiKey", cleanApiKey(e.currentTarget.value))}
            />
            <Button size="sm" variant="secondary" disabled={checking} onClick={() => void check()}>
              {checking ? <Loader2 className="size-3.5 animate-spin" aria-hidden /> : <Check className="size-3.5" aria-hidden />}
              {PROVIDER_TEXT.check}
            </Button>
          </div>
          <p className="min-h-4 text-xs leading-relaxed" data-testid="provider-check" role="status">
            {message ? (
              <>
                <span className={cn(message.tone === "error" ? "text-destructive" : "text-warning")}>{message.text}</span>
                {message.tone === "error" && (
                  <>
                    {" "}
                    <LinkButton>{PROVIDER_TEXT.newKey}</LinkButton>
                  </>
                )}
              </>
            ) : (
              <span className="text-muted-foreground">
                {PROVIDER_TEXT.getKeyLead} <LinkButton>{PROVIDER_TEXT.siteName}</LinkButton> {PROVIDER_TEXT.getKeyTail}
              </span>
            )}
          </p>
        </SettingsField>
      )}
      <AdvancedSettings section="s-zenro">
        <SettingsField label={PROVIDER_TEXT.baseUrlLabel} hint={PROVIDER_TEXT.baseUrlHint}>
          <Input
            aria-label={PROVIDER_TEXT.baseUrlLabel}
            spellCheck={false}
            value={settings.zenroBaseUrl}
            onChange={(e) => void write("zenroBaseUrl", e.currentTarget.value.trim())}
          />
        </SettingsField>
      </AdvancedSettings>
    </SettingsSection>
  );
}
