// The conversation on screen, the list of stored chats, and keeping the two in step.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ChatAttachment } from '../knowledge/types';
import type { ChatViewMessage, PersistChat, SetChatMessages } from '../chat/types';
import {
  createChatSession,
  deleteChatSession,
  getChatStore,
  loadChatSession,
  saveChatSession,
  setActiveChatSession,
  toWireMessages,
  type LoadedChatSession,
} from './chatStoreClient';
import type { ChatSessionSummary, ChatStoreState } from './types';

export const AUTOSAVE_DELAY_MS = 600;

export const GREETING =
  "Hey — I'm Wrenly \u{1F344} I watch your active window and clipboard, run safe shell commands, and help you automate. What's on your mind?";

const greetingMessages = (): ChatViewMessage[] => [{ role: 'assistant', text: GREETING }];

export interface ChatSessionController {
  messages: ChatViewMessage[];
  setMessages: SetChatMessages;
  activeSessionId: string | null;
  chatSessions: ChatSessionSummary[];
  persistCurrentChat: PersistChat;
  refreshChatSessionList(): Promise<ChatStoreState>;
  handleNewChat(attachments: ChatAttachment[], clear: () => void): Promise<LoadedChatSession>;
  handleSelectChat(id: string): Promise<void>;
  handleDeleteChat(id: string): Promise<void>;
  initChatStore(): Promise<void>;
  hasUserMessages: boolean;
  /** The last failed store operation, until one succeeds; null when none failed. */
  storeError: unknown;
}

/** Newest first; chats updated in the same second keep their order. */
function newestFirst(sessions: ChatSessionSummary[]): ChatSessionSummary[] {
  return sessions
    .map((s, i) => [s, i] as const)
    .sort(([a, i], [b, j]) => b.updated_at - a.updated_at || i - j)
    .map(([s]) => s);
}

export function useChatSessionController(prefsLoaded: boolean, isThinking: boolean): ChatSessionController {
  const [messages, setMessagesState] = useState<ChatViewMessage[]>(greetingMessages);
  const [activeSessionId, setActiveSessionIdState] = useState<string | null>(null);
  const [chatSessions, setChatSessions] = useState<ChatSessionSummary[]>([]);
  const [storeError, setStoreError] = useState<unknown>(null);

  // The truth between renders: replies and store answers arrive before the next render does.
  const messagesRef = useRef(messages);
  const activeRef = useRef(activeSessionId);

  const show = useCallback((id: string | null, list: ChatViewMessage[]) => {
    activeRef.current = id;
    messagesRef.current = list;
    setActiveSessionIdState(id);
    setMessagesState(list);
  }, []);

  const setMessages = useCallback<SetChatMessages>((next) => {
    const list = typeof next === 'function' ? next(messagesRef.current, activeRef.current) : next;
    if (list === messagesRef.current) return;
    messagesRef.current = list;
    setMessagesState(list);
  }, []);

  // Every store call goes through here, so the banner shows the latest failure and clears on success.
  const track = useCallback(async <T,>(operation: () => Promise<T>): Promise<T> => {
    try {
      const result = await operation();
      setStoreError(null);
      return result;
    } catch (err) {
      setStoreError(err);
      throw err;
    }
  }, []);

  const persistCurrentChat = useCallback<PersistChat>(
    async (list, sessionId) => {
      const id = sessionId ?? activeRef.current;
      if (id === null) return;
      const summary = await track(() => saveChatSession(id, toWireMessages(list)));
      setChatSessions((current) => newestFirst([summary, ...current.filter((s) => s.id !== summary.id)]));
    },
    [track],
  );

  const refreshChatSessionList = useCallback(async () => {
    const state = await track(getChatStore);
    setChatSessions(state.sessions);
    return state;
  }, [track]);

  // Saves the chat on screen before another one replaces it, so its last edits are kept.
  const handleNewChat = useCallback(
    async (_attachments: ChatAttachment[], clear: () => void) => {
      await persistCurrentChat(messagesRef.current);
      clear();
      const session = await track(createChatSession);
      show(session.id, session.messages);
      await refreshChatSessionList();
      return session;
    },
    [persistCurrentChat, refreshChatSessionList, show, track],
  );

  const handleSelectChat = useCallback(
    async (id: string) => {
      if (id === activeRef.current) return;
      await persistCurrentChat(messagesRef.current);
      await track(() => setActiveChatSession(id));
      const session = await track(() => loadChatSession(id));
      show(session.id, session.messages);
    },
    [persistCurrentChat, show, track],
  );

  const handleDeleteChat = useCallback(
    async (id: string) => {
      const wasShown = id === activeRef.current;
      if (wasShown) await persistCurrentChat(messagesRef.current);
      const next = await track(() => deleteChatSession(id));
      await refreshChatSessionList();
      if (wasShown) show(next.id, next.messages);
    },
    [persistCurrentChat, refreshChatSessionList, show, track],
  );

  // A failure here is the caller's to show; it is not repeated in the store banner.
  const initChatStore = useCallback(async () => {
    const state = await getChatStore();
    setChatSessions(state.sessions);
    if (state.active_id !== null) {
      const session = await loadChatSession(state.active_id);
      show(session.id, session.messages);
    }
  }, [show]);

  useEffect(() => {
    if (!prefsLoaded || activeSessionId === null || isThinking) return;
    const timer = setTimeout(() => {
      persistCurrentChat(messagesRef.current).catch((err) => console.error('Autosave chat:', err));
    }, AUTOSAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [messages, prefsLoaded, activeSessionId, isThinking, persistCurrentChat]);

  const hasUserMessages = useMemo(() => messages.some((m) => m.role === 'user'), [messages]);

  return {
    messages,
    setMessages,
    activeSessionId,
    chatSessions,
    persistCurrentChat,
    refreshChatSessionList,
    handleNewChat,
    handleSelectChat,
    handleDeleteChat,
    initChatStore,
    hasUserMessages,
    storeError,
  };
}
