// The chat store commands, and the mapping between stored messages and the conversation view.
import { invoke } from '../ipc';
import type { ChatViewMessage } from '../chat/types';
import type {
  ChatSession,
  ChatSessionSummary,
  ChatStoreState,
  StoredChatMessage,
  StoredCommandResult,
} from './types';

/** A session with its messages in the view's form. */
export interface LoadedChatSession extends Omit<ChatSession, 'messages'> {
  messages: ChatViewMessage[];
}

const RESULT_KEYS = ['success', 'stdout', 'stderr', 'status_code', 'cwd', 'state', 'message', 'duration_ms'] as const;

// The eight fields in their stored order; a field the result lacks stays out, but a missing
// exit status goes as null, which is how the store writes it.
function copyResult(result: StoredCommandResult): StoredCommandResult {
  const out: Record<string, unknown> = {};
  for (const key of RESULT_KEYS) {
    const value = key === 'status_code' ? (result.status_code ?? null) : result[key];
    if (value !== undefined) out[key] = value;
  }
  return out as unknown as StoredCommandResult;
}

/** The stored form of the view's messages; attachments and error payloads are not kept. */
export function toWireMessages(messages: readonly ChatViewMessage[]): StoredChatMessage[] {
  return messages.map((m) => {
    const wire: StoredChatMessage = { role: m.role, text: m.text };
    if (m.commandExecuted !== undefined) wire.command_executed = m.commandExecuted;
    if (m.commandResult) wire.command_result = copyResult(m.commandResult);
    return wire;
  });
}

/** The view's form of stored messages: every role but "user" shows as the assistant. */
export function toViewMessages(messages: readonly StoredChatMessage[]): ChatViewMessage[] {
  return messages.map((m) => {
    const view: ChatViewMessage = { role: m.role === 'user' ? 'user' : 'assistant', text: m.text };
    if (typeof m.command_executed === 'string') view.commandExecuted = m.command_executed;
    if (m.command_result) view.commandResult = copyResult(m.command_result);
    return view;
  });
}

function toLoaded(session: ChatSession): LoadedChatSession {
  return { ...session, messages: toViewMessages(session.messages) };
}

export function getChatStore(): Promise<ChatStoreState> {
  return invoke('get_chat_store');
}

export async function loadChatSession(id: string): Promise<LoadedChatSession> {
  return toLoaded(await invoke('load_chat_session', { id }));
}

export async function createChatSession(): Promise<LoadedChatSession> {
  return toLoaded(await invoke('create_chat_session'));
}

export function saveChatSession(id: string, messages: StoredChatMessage[]): Promise<ChatSessionSummary> {
  return invoke('save_chat_session', { id, messages });
}

/** Resolves to the session that is active after the removal. */
export async function deleteChatSession(id: string): Promise<LoadedChatSession> {
  return toLoaded(await invoke('delete_chat_session', { id }));
}

export async function setActiveChatSession(id: string): Promise<void> {
  await invoke('set_active_chat_session', { id });
}

// Building a formatter is far dearer than using one, and the rail labels every chat.
let timeOfDay: Intl.DateTimeFormat | undefined;
let shortDate: Intl.DateTimeFormat | undefined;

/** The rail's time label: the time of day for today, else the month and day. */
export function formatSessionTime(seconds: number, now: Date = new Date()): string {
  const when = new Date(seconds * 1000);
  const today =
    when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  if (today) {
    timeOfDay ??= new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' });
    return timeOfDay.format(when);
  }
  shortDate ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });
  return shortDate.format(when);
}
