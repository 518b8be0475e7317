/** The settings page: the section list or the search results at the left, the section cards at the right. */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Search, X } from "lucide-react";
import { isMacOs } from "../../audio/platform";
import type { PlatformInfo } from "../../bridge/types";
import { useKabinetContext } from "../../kabinet/context";
import { cn } from "../../kit/cn";
import { usePlatformInfo, useSession } from "../session";
import { FieldHighlightContext, NO_HIGHLIGHT, type FieldHighlight } from "./controls";
import { SECTION_CONTENT } from "./sections/registry";
import { HIGHLIGHT_MS, scrollToField, scrollToSection } from "./scroll";
import {
  activeSection,
  searchSettings,
  sectionLabel,
  SETTINGS_SECTIONS,
  shownResults,
  shownSections,
  type SearchResult,
} from "./search";

export const SETTINGS_TEXT = {
  title: "Настройки",
  searchPlaceholder: "Поиск по настройкам",
  clearSearch: "Очистить поиск",
  nothingFound: "Ничего не нашлось",
  advancedSuffix: " · расширенные",
} as const;

/** Whether the permissions section leads the page: on macOS until screen recording is granted. */
function permissionsShown(info: PlatformInfo | null): boolean {
  if (!isMacOs(info)) return false;
  return info?.permissions?.find((p) => p.id === "screen-recording")?.granted !== true;
}

function iconOf(section: string) {
  return SETTINGS_SECTIONS.find((s) => s.id === section)?.icon ?? Search;
}

export function SettingsPage() {
  const { settings, updateSetting } = useSession();
  const { kabinet } = useKabinetContext();
  const platform = usePlatformInfo();
  const [query, setQuery] = useState("");
  const [active, setActive] = useState("s-kabinet");
  const [highlight, setHighlight] = useState<FieldHighlight>(NO_HIGHLIGHT);
  const column = useRef<HTMLDivElement>(null);

  const sections = useMemo(
    () => shownSections({ permissions: permissionsShown(platform), kabinetConnected: kabinet.connected }),
    [platform, kabinet.connected],
  );
  const results = useMemo(() => shownResults(searchSettings(query), kabinet.connected), [query, kabinet.connected]);
  const searching = query !== "";

  const shownRef = useRef(sections);
  shownRef.current = sections;
  const track = useCallback(() => {
    const col = column.current;
    if (!col) return;
    const top = col.getBoundingClientRect().top;
    const tops = shownRef.current.flatMap((s) => {
      const el = document.getElementById(s.id);
      return el ? [{ id: s.id, top: el.getBoundingClientRect().top }] : [];
    });
    const id = activeSection(tops, top);
    if (id) setActive(id);
  }, []);

  // On every drawing of the page and on every scroll of the cards.
  useLayoutEffect(() => track());
  useEffect(() => {
    const col = column.current;
    if (!col) return;
    col.addEventListener("scroll", track, { passive: true });
    return () => col.removeEventListener("scroll", track);
  }, [track]);

  // The outline goes 2.2 s after the last choice.
  useEffect(() => {
    if (highlight.label === null) return;
    const timer = setTimeout(() => setHighlight((h) => ({ ...h, label: null })), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlight.token, highlight.label]);

  const choose = (result: SearchResult) => {
    if (result.isSection) {
      scrollToSection(result.section);
      return;
    }
    setHighlight((h) => ({
      label: result.label,
      openAdvancedIn: result.advanced ? result.section : null,
      token: h.token + 1,
    }));
    requestAnimationFrame(() => scrollToField(result));
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      setQuery("");
    } else if (e.key === "Enter" && results.length > 0) {
      e.preventDefault();
      choose(results[0]);
    }
  };

  return (
    <div className="flex min-h-0 flex-1" data-testid="settings-page">
      <aside className="flex w-64 shrink-0 flex-col border-r border-border">
        <div className="space-y-3 px-4 pb-3 pt-5">
          <h1 className="text-lg font-semibold">{SETTINGS_TEXT.title}</h1>
          <div className="relative">
            <Search className="pointer-events-none absolute left-2.5 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden />
            <input
              type="search"
              value={query}
              placeholder={SETTINGS_TEXT.searchPlaceholder}
              aria-label={SETTINGS_TEXT.searchPlaceholder}
              onChange={(e) => setQuery(e.currentTarget.value)}
              onKeyDown={onSearchKey}
              className={cn(
                "h-9 w-full rounded-md border border-input bg-background pl-8 pr-8 text-sm select-text placeholder:text-muted-foreground",
                "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring [&::-webkit-search-cancel-button]:appearance-none",
              )}
            />
            {searching && (
              <button
                type="button"
                title={SETTINGS_TEXT.clearSearch}
                aria-label={SETTINGS_TEXT.clearSearch}
                onClick={() => setQuery("")}
                className="absolute right-1.5 top-1/2 flex size-6 -translate-y-1/2 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-accent-foreground"
              >
                <X className="size-3.5" aria-hidden />
              </button>
            )}
          </div>
        </div>
        <nav className="min-h-0 flex-1 overflow-y-auto px-2 pb-4" aria-label={searching ? "Результаты поиска" : "Разделы настроек"}>
          {searching ? (
            results.length === 0 ? (
              <p className="px-2 py-3 text-sm text-muted-foreground">{SETTINGS_TEXT.nothingFound}</p>
            ) : (
              <ul className="space-y-0.5" data-testid="settings-results">
                {results.map((r) => {
                  const Icon = iconOf(r.section);
                  return (
                    <li key={`${r.isSection ? "s" : "f"}:${r.section}:${r.label}`}>
                      <button
                        type="button"
                        onClick={() => choose(r)}
                        className="flex w-full items-start gap-2.5 rounded-md px-2 py-1.5 text-left hover:bg-accent hover:text-accent-foreground"
                      >
                        <Icon className="mt-0.5 size-4 shrink-0 text-muted-foreground" aria-hidden />
                        <span className="min-w-0 flex-1">
                          <span className="block truncate text-sm">{r.label}</span>
                          {!r.isSection && (
                            <span className="block truncate text-xs text-muted-foreground">
                              {sectionLabel(r.section)}
                              {r.advanced ? SETTINGS_TEXT.advancedSuffix : ""}
                            </span>
                          )}
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )
          ) : (
            <ul className="space-y-0.5" data-testid="settings-sections">
              {sections.map((s) => (
                <li key={s.id}>
                  <button
                    type="button"
                    aria-current={active === s.id ? "true" : undefined}
                    onClick={() => scrollToSection(s.id)}
                    className={cn(
                      "flex w-full items-center gap-2.5 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent hover:text-accent-foreground",
                      active === s.id && "bg-primary font-medium text-primary-foreground hover:bg-primary hover:text-primary-foreground",
                    )}
                  >
                    <s.icon className="size-4 shrink-0" aria-hidden />
                    <span className="truncate">{s.label}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </nav>
      </aside>
      <div ref={column} className="min-h-0 flex-1 overflow-y-auto" data-testid="settings-column">
        <FieldHighlightContext.Provider value={highlight}>
          <div className="mx-auto flex max-w-[42rem] flex-col gap-4 px-6 py-6">
            {sections.map((s) => {
              const Content = SECTION_CONTENT[s.id];
              return (
                <div key={s.id} id={s.id}>
                  <Content settings={settings} updateSetting={updateSetting} />
                </div>
              );
            })}
          </div>
        </FieldHighlightContext.Provider>
      </div>
    </div>
  );
}
