import { afterEach, describe, expect, it, vi } from 'vitest';
import { convertFileSrc, invoke, listen, mainWindow, openDialog, openUrl } from './index';
import { installFakeBridge } from './fakeBridge';

function rawBridge(reply: unknown) {
  const postMessage = vi.fn(async (_message: string) => reply);
  window.webkit = { messageHandlers: { wrenly: { postMessage } } } as unknown as Window['webkit'];
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
  vi.restoreAllMocks();
});

describe('invoke', () => {
  const payload = '{"code":"Internal","message":"disk full","detail":null}';

  it.each([
    ['an object result', { ok: true, v: { a: 1, list: [1, 2] } }, { a: 1, list: [1, 2] }],
    ['a null result', { ok: true, v: null }, null],
    ['an envelope sent as JSON text', '{"ok":true,"v":5}', 5],
  ])('resolves with the value of %s', async (_name, reply, expected) => {
    rawBridge(reply);
    await expect(invoke('load_chat_session', { id: 'chat-3' })).resolves.toEqual(expected);
  });

  it.each([
    ['a plain sentence', { ok: false, e: 'Shell session is not running.' }, 'Shell session is not running.'],
    ['the JSON text of an error payload', { ok: false, e: payload }, payload],
    ['a rejection inside JSON text', JSON.stringify({ ok: false, e: payload }), payload],
  ])('rejects with %s unchanged', async (_name, reply, expected) => {
    rawBridge(reply);
    const err = await invoke('get_chat_store').catch((e: unknown) => e);
    expect(err).toBe(expected);
  });

  it('posts the command with its arguments as one JSON text, defaulting to an empty object', async () => {
    const post = rawBridge({ ok: true, v: null });
    await invoke('agent_fs_read', { path: '/tmp/x', pathApproved: true });
    await invoke('get_chat_store');
    expect(post.mock.calls.map((c) => c[0])).toEqual([
      '{"cmd":"agent_fs_read","args":{"path":"/tmp/x","pathApproved":true}}',
      '{"cmd":"get_chat_store","args":{}}',
    ]);
  });

  it.each([[undefined], [null], [{ v: 1 }], ['not json']])('rejects a malformed reply %j', async (reply) => {
    rawBridge(reply);
    await expect(invoke('get_window_mode')).rejects.toBe('Malformed reply to command get_window_mode');
  });

  it.each([
    ['no webkit object', undefined],
    ['no message handlers', {}],
    ['no wrenly handler', { messageHandlers: {} }],
  ])('rejects with a plain text when the bridge is absent (%s)', async (_name, webkit) => {
    window.webkit = webkit as Window['webkit'];
    await expect(invoke('get_platform_info')).rejects.toBe('Wrenly bridge unavailable');
  });
});

describe('fake bridge', () => {
  it('turns handler failures and unknown commands into plain rejection texts', async () => {
    installFakeBridge({
      get_chat_store: () => {
        throw new Error('boom');
      },
      get_agent_settings: () => Promise.reject('Agent settings lock poisoned.'),
      get_credential: (args) => `value of ${args.key}`,
    });
    await expect(invoke('get_chat_store')).rejects.toBe('Error: boom');
    await expect(invoke('get_agent_settings')).rejects.toBe('Agent settings lock poisoned.');
    await expect(invoke('get_knowledge_root')).rejects.toBe('Command get_knowledge_root not found');
    await expect(invoke('get_credential', { key: 'ollama_url' })).resolves.toBe('value of ollama_url');
  });
});

describe('listen', () => {
  it('subscribes and unsubscribes through the built-in event commands with one handler id', async () => {
    const fake = installFakeBridge();
    const unlisten = await listen('shell-output', () => {});
    const [sub] = fake.callsOf('plugin:event|listen');
    expect(sub).toEqual({ event: 'shell-output', handler: expect.any(Number) });

    await unlisten();
    await unlisten();
    expect(fake.callsOf('plugin:event|unlisten')).toEqual([{ event: 'shell-output', eventId: sub.handler }]);
  });

  it('gives each subscription its own id', async () => {
    const fake = installFakeBridge();
    const offs = [
      await listen('menu-new-chat', () => {}),
      await listen('menu-new-chat', () => {}),
      await listen('menu-show-about', () => {}),
    ];
    const ids = fake.callsOf('plugin:event|listen').map((a) => a.handler);
    expect(new Set(ids).size).toBe(3);
    await Promise.all(offs.map((off) => off()));
  });

  it('fans an event out by name, past a throwing listener', async () => {
    const fake = installFakeBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = vi.fn();
    const last = vi.fn();
    const other = vi.fn();
    const offs = [
      await listen('window-mode-changed', first),
      await listen('window-mode-changed', () => {
        throw new Error('listener fault');
      }),
      await listen('window-mode-changed', last),
      await listen('menu-new-chat', other),
    ];

    fake.emit('window-mode-changed', 'panel');
    expect(first).toHaveBeenCalledWith('panel');
    expect(last).toHaveBeenCalledWith('panel');
    expect(other).not.toHaveBeenCalled();
    expect(errors).toHaveBeenCalledTimes(1);

    fake.emit('menu-new-chat', null);
    expect(other).toHaveBeenCalledWith(null);
    expect(first).toHaveBeenCalledTimes(1);
    await Promise.all(offs.map((off) => off()));
  });

  it('drops events for a subscription once it has ended, even within one delivery', async () => {
    const fake = installFakeBridge();
    const gone = vi.fn();
    const kept = vi.fn();
    let offGone: () => Promise<void> = async () => {};
    const offFirst = await listen('shell-output', () => {
      void offGone();
    });
    offGone = await listen('shell-output', gone);
    const offKept = await listen('shell-output', kept);

    fake.emit('shell-output', { chunk: 'a', stream: 'stdout' });
    fake.emit('shell-output', { chunk: 'b', stream: 'stdout' });
    expect(gone).not.toHaveBeenCalled();
    expect(kept.mock.calls).toEqual([[{ chunk: 'a', stream: 'stdout' }], [{ chunk: 'b', stream: 'stdout' }]]);

    await offKept();
    await offFirst();
    fake.emit('shell-output', { chunk: 'c', stream: 'stdout' });
    expect(kept).toHaveBeenCalledTimes(2);
  });

  it('rejects with the native text and keeps nothing when subscribing fails', async () => {
    const fake = installFakeBridge({
      'plugin:event|listen': () => Promise.reject('Command plugin:event|listen not allowed by ACL'),
    });
    const cb = vi.fn();
    await expect(listen('menu-show-about', cb)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    fake.emit('menu-show-about', null);
    expect(cb).not.toHaveBeenCalled();
  });
});

describe('window shell built-ins', () => {
  it.each([
    ['/home/ann/pic.png', 'asset://localhost/%2Fhome%2Fann%2Fpic.png'],
    ['/tmp/my file #1?.png', 'asset://localhost/%2Ftmp%2Fmy%20file%20%231%3F.png'],
    ['/home/zoë/图片/🍄.jpg', 'asset://localhost/%2Fhome%2Fzo%C3%AB%2F%E5%9B%BE%E7%89%87%2F%F0%9F%8D%84.jpg'],
    ['/a/100%/b', 'asset://localhost/%2Fa%2F100%25%2Fb'],
  ])('convertFileSrc(%j)', (path, url) => {
    expect(convertFileSrc(path)).toBe(url);
  });

  const options = {
    title: 'Attach files',
    multiple: true,
    filters: [{ name: 'Images', extensions: ['png', 'jpg'] }],
  };

  it.each([
    ['openDialog', () => openDialog(options), 'plugin:dialog|open', { options }],
    ['openUrl', () => openUrl('https://example.org/a?b=1'), 'plugin:opener|open_url', { url: 'https://example.org/a?b=1' }],
    ['minimize', () => mainWindow.minimize(), 'plugin:window|minimize', { label: 'main' }],
    ['toggleMaximize', () => mainWindow.toggleMaximize(), 'plugin:window|toggle_maximize', { label: 'main' }],
    ['hide', () => mainWindow.hide(), 'plugin:window|hide', { label: 'main' }],
    ['startDragging', () => mainWindow.startDragging(), 'plugin:window|start_dragging', { label: 'main' }],
    [
      'internalToggleMaximize',
      () => mainWindow.internalToggleMaximize(),
      'plugin:window|internal_toggle_maximize',
      { label: 'main' },
    ],
  ])('%s sends its built-in command', async (_name, call, cmd, args) => {
    const fake = installFakeBridge({ [cmd]: () => null });
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it('openDialog resolves with what the picker answered', async () => {
    installFakeBridge({ 'plugin:dialog|open': () => ['/a.png', '/b.png'] });
    await expect(openDialog({ multiple: true })).resolves.toEqual(['/a.png', '/b.png']);
    installFakeBridge({ 'plugin:dialog|open': () => null });
    await expect(openDialog({})).resolves.toBeNull();
  });
});

describe('typing from the contract', () => {
  it('takes exactly the arguments each command declares and types its reply', async () => {
    const fake = installFakeBridge({
      validate_shell_command: (args) => args.command === 'ls',
      get_chat_store: () => ({ active_id: null, sessions: [] }),
    });
    const valid: boolean = await invoke('validate_shell_command', { command: 'ls' });
    const store = await invoke('get_chat_store');
    expect([valid, store.active_id, store.sessions]).toEqual([true, null, []]);

    const refused = (call: Promise<unknown>) => call.catch(() => 'refused');
    // @ts-expect-error a required argument is missing
    await refused(invoke('validate_shell_command'));
    // @ts-expect-error an argument of the wrong kind
    await refused(invoke('validate_shell_command', { command: 5 }));
    // @ts-expect-error an argument the command does not take
    await refused(invoke('get_chat_store', { id: 'chat-1' }));
    // @ts-expect-error a command the native side does not have
    await refused(invoke('get_thing'));
    // @ts-expect-error an event the native side does not emit
    await refused(listen('menu-about', () => {}));
    // @ts-expect-error a payload that is not the event's
    fake.emit('shell-output', { chunk: 'a' });
    // @ts-expect-error a handler answering with the wrong reply
    fake.handle('get_window_mode', () => 'maximised');
  });
});
