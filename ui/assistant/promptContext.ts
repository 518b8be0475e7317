/**
 * What the hint and answer requests tell the model about the session: the standing context
 * (role, name, brief, notes) in the system message, and the summary with the recent transcript
 * in the user message.
 */
import type { AiStreamRequest, ChatMessage, ChatReply } from "../bridge/types";
import type { TranscriptEntry } from "../session/records";

/** The one input of the hint and answer prompts, built by the session for each request. */
export interface PromptContext {
  targetRole: string;
  coachName: string;
  /** The call's brief, typed or chosen by the user. */
  callContext: string;
  notes: string;
  /** Built from the cabinet's data for a scheduled interview; may be empty. */
  kabinetContext: string;
  transcript: readonly TranscriptEntry[];
  /** The summary returned with the previous hints; empty at the start of a session. */
  summary: string;
  /** Voice number → the name the user gave that voice. */
  speakerNames: Readonly<Record<string, string>>;
  autoSuggestEnabled: boolean;
}

/** One streamed chat request; `aiStream` of the bridge, or a fake in tests. */
export type StreamChat = (request: AiStreamRequest, onDelta: (delta: string) => void) => Promise<ChatReply>;

export const RECENT_LINES = 12;
export const HEAD_LINES = 4;

export const SESSION_CONTEXT_HEADER = "Постоянный контекст сессии:";
export const SUMMARY_HEADER = "Краткое резюме предыдущей части:";
export const RECENT_HEADER = "Последние реплики:";

export function speakerLabel(entry: TranscriptEntry, speakerNames: Readonly<Record<string, string>>): string {
  if (entry.speaker === "coach") return "Вы";
  if (entry.voice == null) return "Собеседник";
  return speakerNames[String(entry.voice)] ?? `Спикер ${entry.voice}`;
}

/**
 * The transcript as "label: text" lines. With the whole conversation asked for (no summary
 * yet) a long one keeps its first 4 and last 12 lines around an omission line; otherwise only
 * the last 12 lines, since the summary stands for the rest.
 */
export function formatTranscriptExcerpt(
  transcript: readonly TranscriptEntry[],
  speakerNames: Readonly<Record<string, string>>,
  wholeConversation: boolean,
): string {
  const lines = transcript.filter((e) => !e.marker).map((e) => `${speakerLabel(e, speakerNames)}: ${e.text}`);
  if (!wholeConversation) return lines.slice(-RECENT_LINES).join("\n");
  if (lines.length <= RECENT_LINES + HEAD_LINES) return lines.join("\n");
  const skipped = lines.length - RECENT_LINES - HEAD_LINES;
  return [...lines.slice(0, HEAD_LINES), `[… пропущено ${skipped} реплик …]`, ...lines.slice(-RECENT_LINES)].join("\n");
}

/** The standing blocks of the session, each only when it has text; possibly empty. */
export function buildSessionContext(context: PromptContext): string {
  const role = context.targetRole.trim();
  const name = context.coachName.trim();
  const kabinet = context.kabinetContext.trim();
  const brief = context.callContext.trim();
  const notes = context.notes.trim();
  const blocks: string[] = [];
  if (role) blocks.push(`Роль/направление собеседования: ${role}`);
  if (name) blocks.push(`Имя пользователя приложения: ${name}`);
  if (kabinet) blocks.push(kabinet);
  if (brief) blocks.push(`Контекст созвона (вводные):\n${brief}`);
  if (notes) blocks.push(`Заметки пользователя (темы и типовые вопросы; используй их в подходящий момент):\n${notes}`);
  return blocks.join("\n\n");
}

/**
 * The system message: the prompt, then the standing context. For the "anthropic/" models it is
 * one text part marked for caching, since this prefix stays the same for the whole session.
 */
export function buildSystemMessage(systemText: string, context: PromptContext, modelId: string): ChatMessage {
  const session = buildSessionContext(context);
  const text = session ? `${systemText}\n\n${SESSION_CONTEXT_HEADER}\n${session}` : systemText;
  if (modelId.startsWith("anthropic/")) {
    return { role: "system", content: [{ type: "text", text, cache_control: { type: "ephemeral" } }] };
  }
  return { role: "system", content: text };
}

/** The summary (when there is one) and the transcript excerpt (when not empty). */
export function buildContextParts(context: PromptContext): string[] {
  const parts: string[] = [];
  const summary = context.summary.trim();
  if (summary) parts.push(`${SUMMARY_HEADER}\n${summary}`);
  const excerpt = formatTranscriptExcerpt(context.transcript, context.speakerNames, summary === "");
  if (excerpt) parts.push(`${RECENT_HEADER}\n${excerpt}`);
  return parts;
}
