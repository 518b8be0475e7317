import { useState } from "react";
import { BriefcaseBusiness, Loader2 } from "lucide-react";
import { Button } from "../kit/Button";
import { errorText } from "../kit/errors";
import { useKabinetContext } from "./context";
import { SectionCard, StatusRow } from "./SectionCard";
import { BLOCK_TEXT, PANEL_TEXT } from "./texts";

/** The job-site account for auto-apply: sign-in, sign-out and why applying is held up. */
export function HhSettingsPanel() {
  const { kabinet, hh } = useKabinetContext();
  const [error, setError] = useState<string | null>(null);
  const run = (operation: () => Promise<void>) => async () => {
    setError(null);
    try {
      await operation();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const account = hh.account;
  const shown = error ?? hh.error;
  const reason = hh.blocked?.reason;
  // Auto-apply lives on the cabinet's plan: without a pairing the section is not there.
  if (!kabinet.connected) return null;

  return (
    <SectionCard id="s-hh" icon={BriefcaseBusiness} title={account?.host || PANEL_TEXT.hhTitle}>
      <div className="space-y-1.5">
        {account?.loggedIn ? (
          <>
            <StatusRow
              text={PANEL_TEXT.hhConnected(account.name)}
              action={
                <Button size="sm" variant="secondary" onClick={run(hh.logout)}>
                  {PANEL_TEXT.hhLogout}
                </Button>
              }
            />
            {reason && (
              <StatusRow
                tone="warning"
                text={BLOCK_TEXT[reason]}
                action={
                  (reason === "captcha" || reason === "login") && (
                    <Button size="sm" onClick={run(hh.openWindow)}>
                      {PANEL_TEXT.hhOpen}
                    </Button>
                  )
                }
              />
            )}
          </>
        ) : (
          <StatusRow
            text={hh.waitingPerson ? PANEL_TEXT.hhWaiting : PANEL_TEXT.hhNotConnected}
            action={
              <Button size="sm" disabled={hh.waitingPerson} onClick={run(hh.login)}>
                {hh.waitingPerson && <Loader2 className="size-3.5 animate-spin" aria-hidden />}
                {hh.waitingPerson ? PANEL_TEXT.hhWaitingButton : PANEL_TEXT.hhLogin}
              </Button>
            }
          />
        )}
        {shown && <p className="text-[11px] text-destructive">{shown}</p>}
      </div>
    </SectionCard>
  );
}
