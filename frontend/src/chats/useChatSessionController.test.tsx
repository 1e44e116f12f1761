import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { GREETING, useChatSessionController } from './useChatSessionController';
import { installTestStore, session, type TestStore } from './testStore';

let store: TestStore;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  store = installTestStore(
    [
      session('chat-a', 30, [
        { role: 'user', text: 'first' },
        { role: 'assistant', text: 'ran', command_executed: 'ls', command_result: { success: true, stdout: 'x', stderr: '', status_code: 0 } },
      ]),
      session('chat-b', 20, [{ role: 'user', text: 'second' }]),
      session('chat-c', 10, [{ role: 'user', text: 'third' }]),
    ],
    'chat-a',
  );
});

afterEach(() => {
  store.fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function started(props = { prefsLoaded: true, isThinking: false }) {
  const hook = renderHook((p: { prefsLoaded: boolean; isThinking: boolean }) => useChatSessionController(p.prefsLoaded, p.isThinking), {
    initialProps: props,
  });
  await act(() => hook.result.current.initChatStore());
  return hook;
}

/** What an operation rejected with, run inside act so React settles either way. */
async function rejection(operation: () => Promise<unknown>): Promise<unknown> {
  let error: unknown = 'resolved';
  await act(async () => {
    try {
      await operation();
    } catch (err) {
      error = err;
    }
  });
  return error;
}

const saves = () => store.log().filter((l) => l.startsWith('save_chat_session'));

describe('start-up', () => {
  it('shows the greeting, then lists the chats and shows the active one', async () => {
    const hook = renderHook(() => useChatSessionController(true, false));
    expect(hook.result.current.messages).toEqual([{ role: 'assistant', text: GREETING }]);
    expect(hook.result.current.activeSessionId).toBeNull();
    await act(() => hook.result.current.initChatStore());
    expect(store.log()).toEqual(['get_chat_store', 'load_chat_session chat-a']);
    expect(hook.result.current.chatSessions.map((s) => s.id)).toEqual(['chat-a', 'chat-b', 'chat-c']);
    expect(hook.result.current.messages[1].commandResult).toEqual({ success: true, stdout: 'x', stderr: '', status_code: 0 });
    expect(hook.result.current.hasUserMessages).toBe(true);
  });

  it('after a failed load rejects, keeps the greeting and never autosaves', async () => {
    store.fail('get_chat_store', '{"code":"fs","message":"Chat store file is corrupted."}');
    const hook = renderHook(() => useChatSessionController(true, false));
    expect(String(await rejection(() => hook.result.current.initChatStore()))).toContain('corrupted');
    act(() => hook.result.current.setMessages((m) => [...m, { role: 'user', text: 'typed' }]));
    await wait(5000);
    expect(saves()).toEqual([]);
    expect(hook.result.current.messages.map((m) => m.text)).toEqual([GREETING, 'typed']);
    expect(hook.result.current.chatSessions).toEqual([]);
  });
});

describe('autosave', () => {
  it('saves 600 ms after the last change, with the messages of that moment', async () => {
    const hook = await started();
    await wait(600);
    store.fake.calls.length = 0;
    act(() => hook.result.current.setMessages((m) => [...m, { role: 'user', text: 'one' }]));
    await wait(300);
    act(() => hook.result.current.setMessages((m) => [...m, { role: 'user', text: 'two' }]));
    await wait(599);
    expect(saves()).toEqual([]);
    await wait(1);
    expect(saves()).toEqual(['save_chat_session chat-a']);
    const sent = store.fake.callsOf('save_chat_session')[0].messages as { text: string }[];
    expect(sent.map((m) => m.text)).toEqual(['first', 'ran', 'one', 'two']);
  });

  it('waits while a reply is in progress and saves 600 ms after it ends', async () => {
    const hook = await started({ prefsLoaded: true, isThinking: true });
    act(() => hook.result.current.setMessages((m) => [...m, { role: 'user', text: 'q' }]));
    await wait(3000);
    expect(saves()).toEqual([]);
    hook.rerender({ prefsLoaded: true, isThinking: false });
    await wait(599);
    expect(saves()).toEqual([]);
    await wait(1);
    expect(saves()).toEqual(['save_chat_session chat-a']);
  });

  it('saves nothing before the model preferences are loaded', async () => {
    const hook = await started({ prefsLoaded: false, isThinking: false });
    act(() => hook.result.current.setMessages((m) => [...m, { role: 'user', text: 'q' }]));
    await wait(3000);
    expect(saves()).toEqual([]);
  });

  it('shows a failed save until a later one succeeds', async () => {
    const hook = await started();
    store.fail('save_chat_session', '{"code":"fs","message":"Could not save chat store."}');
    act(() => hook.result.current.setMessages((m) => [...m, { role: 'user', text: 'q' }]));
    await wait(600);
    expect(String(hook.result.current.storeError)).toContain('Could not save chat store.');
    expect(hook.result.current.messages.at(-1)?.text).toBe('q');
    store.fail('save_chat_session', null);
    act(() => hook.result.current.setMessages((m) => [...m, { role: 'user', text: 'again' }]));
    await wait(600);
    expect(hook.result.current.storeError).toBeNull();
    expect(store.sessions[0].messages.map((m) => m.text)).toEqual(['first', 'ran', 'q', 'again']);
  });
});

describe('switching chats', () => {
  it('does nothing when the active chat is selected again', async () => {
    const hook = await started();
    store.fake.calls.length = 0;
    await act(() => hook.result.current.handleSelectChat('chat-a'));
    expect(store.log()).toEqual([]);
  });

  it('saves the shown chat, makes the other active, then loads and shows it', async () => {
    const hook = await started();
    store.fake.calls.length = 0;
    act(() => hook.result.current.setMessages((m) => [...m, { role: 'user', text: 'unsaved' }]));
    await act(() => hook.result.current.handleSelectChat('chat-c'));
    expect(store.log()).toEqual(['save_chat_session chat-a', 'set_active_chat_session chat-c', 'load_chat_session chat-c']);
    expect(store.sessions[0].messages.at(-1)?.text).toBe('unsaved');
    expect(hook.result.current.activeSessionId).toBe('chat-c');
    expect(hook.result.current.messages).toEqual([{ role: 'user', text: 'third' }]);
    // Showing it is a change: it is saved, and moves to the top, 600 ms later.
    await wait(600);
    expect(hook.result.current.chatSessions[0].id).toBe('chat-c');
  });

  it('stops at a failed step and shows the failure', async () => {
    const hook = await started();
    store.fail('load_chat_session', '{"code":"internal","message":"Chat session not found: chat-c","retryable":true}');
    expect(String(await rejection(() => hook.result.current.handleSelectChat('chat-c')))).toContain('not found');
    expect(hook.result.current.activeSessionId).toBe('chat-a');
    expect(String(hook.result.current.storeError)).toContain('not found');
  });

  it('saves the shown chat before a new one replaces it, then clears the composer and creates', async () => {
    const hook = await started();
    store.fake.calls.length = 0;
    act(() => hook.result.current.setMessages((m) => [...m, { role: 'assistant', text: 'last result' }]));
    const clear = vi.fn(() => expect(store.log()).toEqual(['save_chat_session chat-a']));
    await act(() => hook.result.current.handleNewChat([], clear));
    expect(clear).toHaveBeenCalledTimes(1);
    expect(store.log()).toEqual(['save_chat_session chat-a', 'create_chat_session', 'get_chat_store']);
    expect(store.sessions[0].messages.at(-1)?.text).toBe('last result');
    expect(hook.result.current.activeSessionId).toBe('chat-new-1');
    expect(hook.result.current.messages).toEqual([{ role: 'assistant', text: 'welcome' }]);
  });

  it('keeps the chat on screen when saving it before a new chat fails', async () => {
    const hook = await started();
    store.fail('save_chat_session', '{"code":"fs","message":"Could not save chat store."}');
    const clear = vi.fn();
    expect(String(await rejection(() => hook.result.current.handleNewChat([], clear)))).toContain('Could not save');
    expect(clear).not.toHaveBeenCalled();
    expect(store.log()).not.toContain('create_chat_session');
    expect(hook.result.current.activeSessionId).toBe('chat-a');
  });
});

describe('deleting chats', () => {
  it('deleting the shown chat shows the one the store makes active, command results intact', async () => {
    store.sessions[2].messages = [
      { role: 'assistant', text: 'r', command_executed: 'pwd', command_result: { success: true, stdout: '/', stderr: '', status_code: 0, cwd: '/' } },
    ];
    const hook = await started();
    store.fake.calls.length = 0;
    await act(() => hook.result.current.handleDeleteChat('chat-a'));
    expect(store.log()).toEqual(['save_chat_session chat-a', 'delete_chat_session chat-a', 'get_chat_store']);
    expect(hook.result.current.activeSessionId).toBe('chat-c');
    expect(hook.result.current.messages[0].commandResult?.cwd).toBe('/');
    await wait(600);
    expect(store.fake.callsOf('save_chat_session').at(-1)).toEqual({
      id: 'chat-c',
      messages: [{ role: 'assistant', text: 'r', command_executed: 'pwd', command_result: { success: true, stdout: '/', stderr: '', status_code: 0, cwd: '/' } }],
    });
  });

  it('deleting another chat refreshes the list and leaves the view alone', async () => {
    const hook = await started();
    await settle();
    store.fake.calls.length = 0;
    const shown = hook.result.current.messages;
    await act(() => hook.result.current.handleDeleteChat('chat-b'));
    expect(store.log()).toEqual(['delete_chat_session chat-b', 'get_chat_store']);
    expect(hook.result.current.messages).toBe(shown);
    expect(hook.result.current.chatSessions.map((s) => s.id)).toEqual(['chat-a', 'chat-c']);
  });
});

describe('replies for a chat', () => {
  it('tells an updater which chat is shown', async () => {
    const hook = await started();
    const seen: (string | null)[] = [];
    act(() =>
      hook.result.current.setMessages((m, active) => {
        seen.push(active);
        return m;
      }),
    );
    expect(seen).toEqual(['chat-a']);
  });

  it('saves a list under a chat that is not shown and moves it to the top of the list', async () => {
    const hook = await started();
    await act(() => hook.result.current.persistCurrentChat([{ role: 'user', text: 'late reply' }], 'chat-c'));
    expect(store.sessions[2].messages).toEqual([{ role: 'user', text: 'late reply' }]);
    expect(hook.result.current.activeSessionId).toBe('chat-a');
    expect(hook.result.current.chatSessions.map((s) => s.id)).toEqual(['chat-c', 'chat-a', 'chat-b']);
  });
});
