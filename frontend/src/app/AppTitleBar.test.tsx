import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { AppTitleBar, type AppTitleBarProps } from './AppTitleBar';
import { chipTarget, WindowModeChips } from './WindowModeChips';
import type { WindowMode } from './windowShell';

const WINDOW_COMMANDS = ['minimize', 'toggle_maximize', 'hide', 'start_dragging', 'internal_toggle_maximize'];

function props(overrides: Partial<AppTitleBarProps> = {}): AppTitleBarProps {
  return {
    platform: 'linux',
    windowMode: 'panel',
    panelModeTitle: 'Drop down near system tray',
    onWindowModeChange: vi.fn(),
    themeMode: 'system',
    onCycleTheme: vi.fn(),
    knowledgeOpen: false,
    onToggleKnowledge: vi.fn(),
    settingsOpen: false,
    onToggleSettings: vi.fn(),
    ...overrides,
  };
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge(Object.fromEntries(WINDOW_COMMANDS.map((c) => [`plugin:window|${c}`, () => null])));
  fake.handle('set_window_mode', (args) => args.mode);
});
afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

describe('title bar', () => {
  it.each([
    ['linux', true],
    ['windows', true],
    ['macos', false],
    ['freebsd', false],
  ])('on %s has window buttons: %s', (platform, buttons) => {
    const { container } = render(<AppTitleBar {...props({ platform })} />);
    expect(screen.queryByRole('group', { name: 'Window' }) !== null).toBe(buttons);
    expect(container.querySelector('.titlebar-leading-macos') !== null).toBe(platform === 'macos');
    expect(screen.getByRole('banner', { name: 'Window toolbar' }).querySelector('.titlebar-title')?.textContent).toBe('Wrenly');
  });

  it('sends the window built-ins for the main window', async () => {
    render(<AppTitleBar {...props()} />);
    const group = screen.getByRole('group', { name: 'Window' });
    for (const name of ['Minimize', 'Maximize', 'Hide to system tray']) {
      const button = within(group).getByRole('button', { name });
      expect(button.getAttribute('title')).toBe(name);
      fireEvent.click(button);
    }
    await flush();
    expect(fake.calls).toEqual([
      { cmd: 'plugin:window|minimize', args: { label: 'main' } },
      { cmd: 'plugin:window|toggle_maximize', args: { label: 'main' } },
      { cmd: 'plugin:window|hide', args: { label: 'main' } },
    ]);
  });

  // A rejection left unhandled would fail the run.
  it('swallows a refused window command', async () => {
    fake.handle('plugin:window|hide', () => Promise.reject('Command plugin:window|hide not allowed by ACL'));
    render(<AppTitleBar {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Hide to system tray' }));
    await flush();
    await flush();
    expect(fake.callsOf('plugin:window|hide')).toHaveLength(1);
  });

  it('moves the window on a primary press of the drag zone and maximises on a double press', async () => {
    const { container } = render(<AppTitleBar {...props()} />);
    const zone = container.querySelector<HTMLElement>('.titlebar-drag-zone')!;
    expect(zone.hasAttribute('data-wrenly-drag-region')).toBe(true);
    fireEvent.mouseDown(zone, { button: 0, detail: 1 });
    fireEvent.mouseDown(zone, { button: 0, detail: 2 });
    fireEvent.mouseDown(zone, { button: 2, detail: 1 });
    await flush();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:window|start_dragging', { label: 'main' }],
      ['plugin:window|internal_toggle_maximize', { label: 'main' }],
    ]);
  });

  it('never starts a move from a chip or an icon button', async () => {
    render(<AppTitleBar {...props()} />);
    for (const name of ['Panel', 'Toggle theme', 'Settings', 'Minimize']) {
      fireEvent.mouseDown(screen.getByRole('button', { name }), { button: 0, detail: 1 });
    }
    await flush();
    expect(fake.callsOf('plugin:window|start_dragging')).toEqual([]);
  });

  it.each([
    ['system', 'Theme: system'],
    ['light', 'Theme: light'],
    ['dark', 'Theme: dark'],
  ] as const)('theme button in %s mode reads %j and cycles', (themeMode, title) => {
    const p = props({ themeMode });
    render(<AppTitleBar {...p} />);
    const button = screen.getByRole('button', { name: 'Toggle theme' });
    expect(button.getAttribute('title')).toBe(title);
    fireEvent.click(button);
    expect(p.onCycleTheme).toHaveBeenCalledTimes(1);
  });

  it('marks and toggles the knowledge and settings panes', () => {
    const p = props({ knowledgeOpen: true });
    render(<AppTitleBar {...p} />);
    const knowledge = screen.getByRole('button', { name: 'Knowledge and skills' });
    const settings = screen.getByRole('button', { name: 'Settings' });
    expect(knowledge.getAttribute('title')).toBe('Knowledge & skills');
    expect(knowledge.classList.contains('active')).toBe(true);
    expect(settings.classList.contains('active')).toBe(false);
    fireEvent.click(knowledge);
    fireEvent.click(settings);
    expect(p.onToggleKnowledge).toHaveBeenCalledTimes(1);
    expect(p.onToggleSettings).toHaveBeenCalledTimes(1);
  });
});

describe('window-mode chips', () => {
  it.each<[WindowMode, WindowMode, WindowMode]>([
    ['fullscreen', 'fullscreen', 'floating'],
    ['fullscreen', 'panel', 'fullscreen'],
    ['panel', 'panel', 'panel'],
    ['floating', 'windowed', 'floating'],
    ['windowed', 'windowed', 'windowed'],
  ])('the %s chip in %s mode asks for %s', (chip, current, target) => {
    expect(chipTarget(chip, current)).toBe(target);
  });

  it('shows the four chips with their tooltips and marks the current one', () => {
    render(<WindowModeChips mode="windowed" onModeChange={vi.fn()} panelModeTitle="Drop down near system tray" />);
    const bar = screen.getByRole('toolbar', { name: 'Window layout' });
    expect(bar.className).toBe('window-mode-bar window-mode-bar-compact');
    const chips = within(bar).getAllByRole('button');
    expect(chips.map((c) => [c.getAttribute('aria-label'), c.getAttribute('title'), c.className])).toEqual([
      ['Panel', 'Panel — Drop down near system tray', 'mode-chip'],
      ['Pop out', 'Pop out — Movable floating window', 'mode-chip'],
      ['Window', 'Window — Standard resizable window with app menus', 'mode-chip active'],
      ['Full', 'Full — Fullscreen', 'mode-chip'],
    ]);
  });

  it('reports the mode after the native side applied it, always without the tray anchor', async () => {
    const onModeChange = vi.fn();
    render(<WindowModeChips mode="fullscreen" onModeChange={onModeChange} panelModeTitle="x" />);
    fireEvent.click(screen.getByRole('button', { name: 'Full' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Panel' }));
    await flush();
    expect(fake.callsOf('set_window_mode')).toEqual([
      { mode: 'floating', anchorTray: false },
      { mode: 'panel', anchorTray: false },
    ]);
    expect(onModeChange.mock.calls).toEqual([['floating'], ['panel']]);
  });

  it('keeps the current chip when the change fails', async () => {
    fake.handle('set_window_mode', () => Promise.reject('Failed to set fullscreen'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onModeChange = vi.fn();
    render(<WindowModeChips mode="panel" onModeChange={onModeChange} panelModeTitle="x" />);
    fireEvent.click(screen.getByRole('button', { name: 'Full' }));
    await flush();
    expect(onModeChange).not.toHaveBeenCalled();
    expect(errors).toHaveBeenCalledWith('Window mode change failed:', 'Failed to set fullscreen');
    expect(screen.getByRole('button', { name: 'Panel' }).className).toBe('mode-chip active');
  });
});
