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
    await expect(invoke('get_thing', { id: 3 })).resolves.toEqual(expected);
  });

  it.each([
    ['a plain sentence', { ok: false, e: 'Shell session is not running.' }, 'Shell session is not running.'],
    ['the JSON text of an error payload', { ok: false, e: payload }, payload],
    ['a rejection inside JSON text', JSON.stringify({ ok: false, e: payload }), payload],
  ])('rejects with %s unchanged', async (_name, reply, expected) => {
    rawBridge(reply);
    const err = await invoke('x').catch((e: unknown) => e);
    expect(err).toBe(expected);
  });

  it('posts the command with its arguments as one JSON text, defaulting to an empty object', async () => {
    const post = rawBridge({ ok: true, v: null });
    await invoke('a', { path: '/tmp/x', n: 2 });
    await invoke('b');
    expect(post.mock.calls.map((c) => c[0])).toEqual([
      '{"cmd":"a","args":{"path":"/tmp/x","n":2}}',
      '{"cmd":"b","args":{}}',
    ]);
  });

  it.each([[undefined], [null], [{ v: 1 }], ['not json']])('rejects a malformed reply %j', async (reply) => {
    rawBridge(reply);
    await expect(invoke('odd')).rejects.toBe('Malformed reply to command odd');
  });

  it.each([
    ['no webkit object', undefined],
    ['no message handlers', {}],
    ['no wrenly handler', { messageHandlers: {} }],
  ])('rejects with a plain text when the bridge is absent (%s)', async (_name, webkit) => {
    window.webkit = webkit as Window['webkit'];
    await expect(invoke('anything')).rejects.toBe('Wrenly bridge unavailable');
  });
});

describe('fake bridge', () => {
  it('turns handler failures and unknown commands into plain rejection texts', async () => {
    installFakeBridge({
      throws: () => {
        throw new Error('boom');
      },
      rejects: () => Promise.reject('Agent settings lock poisoned.'),
      answers: (args) => ({ echoed: args.x }),
    });
    await expect(invoke('throws')).rejects.toBe('Error: boom');
    await expect(invoke('rejects')).rejects.toBe('Agent settings lock poisoned.');
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    await expect(invoke('answers', { x: 7 })).resolves.toEqual({ echoed: 7 });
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
    const offs = [await listen('a', () => {}), await listen('a', () => {}), await listen('b', () => {})];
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

    fake.emit('shell-output', { chunk: 'a' });
    fake.emit('shell-output', { chunk: 'b' });
    expect(gone).not.toHaveBeenCalled();
    expect(kept.mock.calls).toEqual([[{ chunk: 'a' }], [{ chunk: 'b' }]]);

    await offKept();
    await offFirst();
    fake.emit('shell-output', { chunk: 'c' });
    expect(kept).toHaveBeenCalledTimes(2);
  });

  it('rejects with the native text and keeps nothing when subscribing fails', async () => {
    const fake = installFakeBridge({
      'plugin:event|listen': () => Promise.reject('Command plugin:event|listen not allowed by ACL'),
    });
    const cb = vi.fn();
    await expect(listen('menu-about', cb)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    fake.emit('menu-about', null);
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
