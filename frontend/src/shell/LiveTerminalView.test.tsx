import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { FakeFitAddon, FakeTerminal } from './terminalFake';

vi.mock('@xterm/xterm', async () => ({ Terminal: (await import('./terminalFake')).FakeTerminal }));
vi.mock('@xterm/addon-fit', async () => ({ FitAddon: (await import('./terminalFake')).FakeFitAddon }));

const { LiveTerminalView } = await import('./LiveTerminalView');

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  FakeTerminal.instances = [];
  FakeFitAddon.fits = 0;
  FakeFitAddon.failing = false;
});
afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
});

const flush = () => act(() => Promise.resolve());
const live = () => screen.getByRole('region', { name: 'Terminal output' }).querySelector('[aria-live="polite"]')!;
const listens = () => bridge.callsOf('plugin:event|listen').filter((a) => a.event === 'shell-output');

describe('live terminal', () => {
  it('renders nothing while inactive', () => {
    const { container } = render(<LiveTerminalView active={false} />);
    expect(container.innerHTML).toBe('');
    expect(FakeTerminal.instances).toHaveLength(0);
  });

  it('replays a finished output with its line count and follows no events', async () => {
    render(<LiveTerminalView active stream={false} initialText={'one\n\ntwo\nthree'} className="shell-command-live" />);
    await flush();
    const [term] = FakeTerminal.instances;
    expect(term.options).toMatchObject({
      cursorBlink: false,
      fontSize: 12,
      convertEol: true,
      scrollback: 2000,
      theme: { background: '#0d1117', foreground: '#e6edf3', cursor: '#58a6ff' },
    });
    expect(term.written).toBe('one\r\n\r\ntwo\r\nthree\r\n');
    expect(term.openedIn?.className).toBe('live-terminal-host');
    expect(term.openedIn?.getAttribute('aria-hidden')).toBe('true');
    expect(live().textContent).toBe('Command output loaded, 3 lines.');
    expect(screen.getByRole('region').className).toBe('live-terminal-wrap shell-command-live');
    expect(listens()).toHaveLength(0);
  });

  it.each([
    ['single\n', 'Command output loaded, 1 line.', 'single\r\n'],
    ['\n \n', 'Live terminal output started.', '\x1b[90m— live shell output —\x1b[0m\r\n'],
  ])('starts from %j', async (initialText, announced, written) => {
    render(<LiveTerminalView active initialText={initialText} />);
    await flush();
    expect(FakeTerminal.instances[0].written.startsWith(written)).toBe(true);
    expect(live().textContent).toBe(announced);
  });

  it('streams output as it comes and announces its last line two seconds after the first chunk', async () => {
    vi.useFakeTimers();
    render(<LiveTerminalView active />);
    await flush();
    const [term] = FakeTerminal.instances;
    expect(term.options.cursorBlink).toBe(true);
    act(() => bridge.emit('shell-output', { chunk: 'building…\r\n', stream: 'stdout' }));
    act(() => bridge.emit('shell-output', { chunk: '\x1b[32mdone\x1b[0m\r\n', stream: 'stdout' }));
    expect(term.written).toContain('building…\r\n\x1b[32mdone');
    act(() => vi.advanceTimersByTime(1999));
    expect(live().textContent).toBe('Live terminal output started.');
    act(() => vi.advanceTimersByTime(1));
    expect(live().textContent).toBe('Terminal: done');
  });

  it('survives a fit that fails and releases everything when it goes away', async () => {
    vi.useFakeTimers();
    FakeFitAddon.failing = true;
    const { unmount } = render(<LiveTerminalView active />);
    await flush();
    act(() => window.dispatchEvent(new Event('resize')));
    expect(FakeFitAddon.fits).toBe(2);
    act(() => bridge.emit('shell-output', { chunk: 'x\r\n', stream: 'stdout' }));
    unmount();
    await act(() => vi.runAllTimersAsync());
    const [term] = FakeTerminal.instances;
    expect(term.disposed).toBe(true);
    expect(bridge.callsOf('plugin:event|unlisten')).toHaveLength(1);
    window.dispatchEvent(new Event('resize'));
    expect(FakeFitAddon.fits).toBe(2);
  });

  it('starts over with a new terminal when the text changes', async () => {
    const { rerender } = render(<LiveTerminalView active stream={false} initialText="a" />);
    await flush();
    rerender(<LiveTerminalView active stream={false} initialText="b" />);
    await flush();
    expect(FakeTerminal.instances.map((t) => [t.written, t.disposed])).toEqual([
      ['a\r\n', true],
      ['b\r\n', false],
    ]);
  });
});
