// An in-memory chat store behind the fake bridge, answering the six chat commands.
import { installFakeBridge, type FakeBridge, type FakeHandlers } from '../ipc/fakeBridge';
import type { ChatSession, StoredChatMessage } from './types';

export interface TestStore {
  fake: FakeBridge;
  sessions: ChatSession[];
  active: { id: string | null };
  /** The chat commands sent so far, as "name id". */
  log(): string[];
  /** Makes the next calls of a command fail with `error`; null makes them succeed again. */
  fail(cmd: string, error: string | null): void;
}

export function session(id: string, updatedAt: number, messages: StoredChatMessage[] = []): ChatSession {
  return { id, title: id, created_at: updatedAt, updated_at: updatedAt, messages };
}

const CHAT_COMMANDS = new Set([
  'get_chat_store',
  'load_chat_session',
  'save_chat_session',
  'create_chat_session',
  'delete_chat_session',
  'set_active_chat_session',
]);

export function installTestStore(sessions: ChatSession[], activeId: string | null): TestStore {
  const active = { id: activeId };
  let clock = 1000;
  let created = 0;
  const failures = new Map<string, string>();
  const summary = (s: ChatSession) => ({
    id: s.id,
    title: s.title,
    updated_at: s.updated_at,
    preview: s.messages.at(-1)?.text ?? '',
  });
  const find = (id: unknown) => {
    const s = sessions.find((x) => x.id === id);
    if (!s) throw `{"code":"internal","message":"Chat session not found: ${String(id)}","retryable":true}`;
    return s;
  };
  const guarded =
    (cmd: string, handler: (args: Record<string, unknown>) => unknown) => (args: Record<string, unknown>) => {
      const error = failures.get(cmd);
      if (error !== undefined) throw error;
      return handler(args);
    };
  const handlers = {
    get_chat_store: guarded('get_chat_store', () => ({
      active_id: active.id,
      sessions: [...sessions].sort((a, b) => b.updated_at - a.updated_at).map(summary),
    })),
    load_chat_session: guarded('load_chat_session', ({ id }) => find(id)),
    save_chat_session: guarded('save_chat_session', ({ id, messages }) => {
      const s = find(id);
      s.messages = messages as StoredChatMessage[];
      s.updated_at = ++clock;
      active.id = s.id;
      return summary(s);
    }),
    create_chat_session: guarded('create_chat_session', () => {
      const s = session(`chat-new-${++created}`, ++clock, [{ role: 'assistant', text: 'welcome' }]);
      sessions.push(s);
      active.id = s.id;
      return s;
    }),
    delete_chat_session: guarded('delete_chat_session', ({ id }) => {
      const s = find(id);
      sessions.splice(sessions.indexOf(s), 1);
      if (active.id === id) active.id = sessions.at(-1)?.id ?? null;
      return find(active.id);
    }),
    set_active_chat_session: guarded('set_active_chat_session', ({ id }) => {
      active.id = find(id).id;
      return null;
    }),
  } as FakeHandlers;
  const fake = installFakeBridge(handlers);
  return {
    fake,
    sessions,
    active,
    log: () =>
      fake.calls
        .filter((c) => CHAT_COMMANDS.has(c.cmd))
        .map((c) => (typeof c.args.id === 'string' ? `${c.cmd} ${c.args.id}` : c.cmd)),
    fail: (cmd, error) => {
      if (error === null) failures.delete(cmd);
      else failures.set(cmd, error);
    },
  };
}
