import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { FakeTerminal } from './terminalFake';

vi.mock('@xterm/xterm', async () => ({ Terminal: (await import('./terminalFake')).FakeTerminal }));
vi.mock('@xterm/addon-fit', async () => ({ FitAddon: (await import('./terminalFake')).FakeFitAddon }));

const { ShellCommandBlock } = await import('./ShellCommandBlock');

type Props = Parameters<typeof ShellCommandBlock>[0];
const base: Props = { command: 'ls', success: true, stdout: 'a\nb\n', stderr: '', statusCode: 0, cwd: '/tmp', state: 'completed', message: 'Command completed successfully.', durationMs: 1234 };

const block = (props: Partial<Props>) => render(<ShellCommandBlock {...base} {...props} />).container.firstElementChild!;

describe('command result block', () => {
  it('shows the command, state, exit, duration, message and directory', () => {
    const el = block({});
    expect(el.className).toBe('shell-command-block success');
    expect(el.querySelector('code.shell-command-text')?.textContent).toBe('ls');
    expect(el.querySelector('.shell-command-state.state-completed')?.textContent).toBe('Completed');
    expect(el.querySelector('.shell-command-exit')?.textContent).toBe('exit 0');
    expect(el.querySelector('.shell-command-duration')?.textContent).toBe('1.2s');
    expect(el.querySelector('.shell-command-message')?.textContent).toBe('Command completed successfully.');
    expect(screen.getByTitle('Working directory').textContent).toBe('cwd: /tmp');
    expect(el.querySelector('pre.shell-command-output')?.textContent).toBe('a\nb');
  });

  it.each([
    ['timeout', { state: 'timeout', success: false }, 'warning', 'lucide-clock'],
    ['stalled', { state: 'stalled', success: false }, 'warning', 'lucide-triangle-alert'],
    ['failed', { state: 'failed', success: false }, 'failed', 'lucide-circle-x'],
    ['incomplete', { state: 'incomplete', success: true }, 'failed', 'lucide-circle-check'],
    ['no state, success', { state: null, success: true }, 'success', 'lucide-circle-check'],
    ['no state, failure', { state: undefined, success: false }, 'failed', 'lucide-circle-x'],
  ])('tone and icon for %s', (_name, props, tone, icon) => {
    const el = block(props as Partial<Props>);
    expect(el.classList.contains(tone)).toBe(true);
    const stateIcon = el.querySelector('.shell-command-icon')!;
    expect(stateIcon.classList.contains(icon)).toBe(true);
    expect(stateIcon.classList.contains(tone)).toBe(true);
  });

  it.each([
    [{ stdout: '', stderr: '  ' }, '(no output)'],
    [{ stdout: 'out', stderr: 'err\n' }, 'err'],
    [{ stdout: '  out  ', stderr: null }, 'out'],
  ])('output of %j', (props, shown) => {
    expect(block(props).querySelector('pre.shell-command-output')?.textContent).toBe(shown);
  });

  it('leaves out a negative status, a zero duration and absent texts', () => {
    const el = block({ statusCode: -1, durationMs: 0, message: '', cwd: '', state: null });
    for (const cls of ['exit', 'duration', 'message', 'cwd', 'state']) {
      expect(el.querySelector(`.shell-command-${cls}`)).toBeNull();
    }
  });

  it('shows markup in a command and its output as text', () => {
    const el = block({ command: '<img src=x onerror=alert(1)>', stdout: '<b>bold</b>' });
    expect(el.querySelector('img, b')).toBeNull();
    expect(el.querySelector('pre')?.textContent).toBe('<b>bold</b>');
  });

  it('toggles between the text and a terminal replay of it', async () => {
    block({ stdout: 'one\ntwo\nthree' });
    const toggle = screen.getByRole('button', { name: 'Terminal view' });
    expect(toggle.className).toBe('btn-secondary btn-sm shell-live-toggle');
    expect(toggle.title).toBe('Toggle ANSI terminal view (replay uses summary text)');
    fireEvent.click(toggle);
    expect(screen.getByRole('button', { name: 'Hide terminal' })).toBeTruthy();
    expect(document.querySelector('pre.shell-command-output')).toBeNull();
    // The terminal's module arrives on first use.
    expect(await screen.findByText('Command output loaded, 3 lines.')).toBeTruthy();
    expect(FakeTerminal.instances.at(-1)?.written).toBe('one\r\ntwo\r\nthree\r\n');
    expect(screen.getByRole('region', { name: 'Terminal output' }).textContent).toBe('Command output loaded, 3 lines.');
    fireEvent.click(screen.getByRole('button', { name: 'Hide terminal' }));
    expect(FakeTerminal.instances.at(-1)?.disposed).toBe(true);
    expect(document.querySelector('pre.shell-command-output')?.textContent).toBe('one\ntwo\nthree');
  });

  it('shows only the end of a long output, saying how much came before', () => {
    const long = 'x'.repeat(100_000) + '\n😀' + 'y'.repeat(65_530) + '\ndone';
    const shown = block({ stdout: long }).querySelector('pre')!.textContent!;
    // The cut would fall inside the emoji, so it starts just after it.
    expect(shown).toBe(`[\u2026 100003 earlier characters not shown \u2026]\n${'y'.repeat(65_530)}\ndone`);
    expect(block({ stdout: 'z'.repeat(65_536) }).querySelector('pre')!.textContent).toBe('z'.repeat(65_536));
  });
});
