import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../ipc/fakeBridge';
import type { ChatViewMessage } from '../chat/types';
import { formatSessionTime, loadChatSession, toViewMessages, toWireMessages } from './chatStoreClient';
import type { StoredChatMessage } from './types';

const fullResult = {
  success: false,
  stdout: 'out',
  stderr: 'err',
  status_code: 2,
  cwd: '/tmp',
  state: 'failed',
  message: 'Command failed with exit code 2.',
  duration_ms: 1234,
};

describe('message mapping', () => {
  it('keeps a command message with all eight result fields through a save and a load', () => {
    const view: ChatViewMessage[] = [
      { role: 'user', text: 'ls', attachments: [{ id: '0_1', name: 'a.txt', path: '/s/a.txt', mime: 'text/plain', kind: 'text', sizeBytes: 1 }] },
      { role: 'assistant', text: 'Command failed.', commandExecuted: 'ls /nope', commandResult: { ...fullResult }, errorPayload: { code: 'fs', message: 'x' } },
    ];
    const wire = toWireMessages(view);
    expect(JSON.stringify(wire)).toBe(
      JSON.stringify([
        { role: 'user', text: 'ls' },
        { role: 'assistant', text: 'Command failed.', command_executed: 'ls /nope', command_result: fullResult },
      ]),
    );
    expect(Object.keys(wire[1].command_result!)).toEqual(Object.keys(fullResult));
    expect(toViewMessages(wire)).toEqual([
      { role: 'user', text: 'ls' },
      { role: 'assistant', text: 'Command failed.', commandExecuted: 'ls /nope', commandResult: fullResult },
    ]);
  });

  it('leaves out the result fields a message lacks', () => {
    const [wire] = toWireMessages([
      { role: 'assistant', text: 't', commandExecuted: 'c', commandResult: { success: true, stdout: '', stderr: '', status_code: null, state: 'completed' } },
    ]);
    expect(JSON.stringify(wire.command_result)).toBe(
      JSON.stringify({ success: true, stdout: '', stderr: '', status_code: null, state: 'completed' }),
    );
  });

  it.each<[string, StoredChatMessage, ChatViewMessage]>([
    ['system', { role: 'system', text: 'sys' }, { role: 'assistant', text: 'sys' }],
    ['tool', { role: 'tool', text: 't' }, { role: 'assistant', text: 't' }],
    ['user', { role: 'user', text: 'hi' }, { role: 'user', text: 'hi' }],
  ])('shows a stored %s message with the view role', (_role, stored, view) => {
    expect(toViewMessages([stored])).toEqual([view]);
  });

  it('maps the messages of a loaded session', async () => {
    const fake = installFakeBridge({
      load_chat_session: ({ id }) => ({ id, title: 'T', created_at: 1, updated_at: 2, messages: [{ role: 'system', text: 'x' }] }),
    });
    try {
      const session = await loadChatSession('chat-1');
      expect(fake.callsOf('load_chat_session')).toEqual([{ id: 'chat-1' }]);
      expect(session.messages).toEqual([{ role: 'assistant', text: 'x' }]);
    } finally {
      fake.uninstall();
    }
  });
});

describe('session time label', () => {
  const now = new Date(2025, 4, 20, 15, 30);
  it('shows the time of day for a chat updated today and a short date otherwise', () => {
    const today = new Date(2025, 4, 20, 9, 5).getTime() / 1000;
    const earlier = new Date(2025, 0, 3, 9, 5).getTime() / 1000;
    const time = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' }).format(today * 1000);
    const date = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' }).format(earlier * 1000);
    expect(formatSessionTime(today, now)).toBe(time);
    expect(formatSessionTime(earlier, now)).toBe(date);
    expect(date).not.toMatch(/2025/);
    expect(time).toMatch(/05/);
  });
});
