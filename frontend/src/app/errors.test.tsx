import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { installFakeBridge } from '../ipc/fakeBridge';
import { AgentErrorBanner } from './AgentErrorBanner';
import { errorMessageText, logAgentError, parseErrorPayload, rejectionPayload } from './errors';

const payload = { code: 'Shell', message: 'Command timed out.', detail: 'after 30 s', hint: 'Try a shorter command.', retryable: true };
const json = JSON.stringify(payload);
const bare = Object.create(null) as object;

describe('reading a rejection', () => {
  it.each<[string, unknown, object | null, string]>([
    ['a payload text', json, payload, 'Command timed out.'],
    ['a payload with blanks before the brace', '  \n\t' + json + '  ', payload, 'Command timed out.'],
    ['an Error carrying a payload', new Error(json), payload, 'Command timed out.'],
    ['a payload with extra keys', '{"code":"x","message":"m","extra":[1]}', { code: 'x', message: 'm', extra: [1] }, 'm'],
    ['a numeric code', '{"code":5,"message":"m"}', null, 'Execution failed: {"code":5,"message":"m"}'],
    ['a missing message', '{"code":"x"}', null, 'Execution failed: {"code":"x"}'],
    ['broken JSON', '{"code":"x",', null, 'Execution failed: {"code":"x",'],
    ['a JSON array', '[{"code":"x","message":"m"}]', null, 'Execution failed: [{"code":"x","message":"m"}]'],
    ['a plain sentence', 'Shell session is not running.', null, 'Execution failed: Shell session is not running.'],
    ['an Error with a sentence', new Error('boom'), null, 'Execution failed: boom'],
    ['an empty text', '', null, 'Execution failed: '],
    ['a plain object', { code: 'x', message: 'm' }, null, 'Execution failed: [object Object]'],
    ['null', null, null, 'Execution failed: null'],
    ['undefined', undefined, null, 'Execution failed: undefined'],
    ['a number', 42, null, 'Execution failed: 42'],
    ['an object without a prototype', bare, null, 'Execution failed: [object Object]'],
  ])('%s', (_name, value, parsed, message) => {
    expect(parseErrorPayload(value)).toEqual(parsed);
    expect(errorMessageText(value)).toBe(message);
  });

  it('gives a banner payload for plain sentences too', () => {
    expect(rejectionPayload('disk full')).toEqual({ code: '', message: 'Execution failed: disk full' });
    expect(rejectionPayload(json)).toEqual(payload);
  });
});

describe('logAgentError', () => {
  let fake: ReturnType<typeof installFakeBridge>;
  beforeEach(() => {
    localStorage.clear();
    fake = installFakeBridge({ append_error_log: () => null });
  });
  afterEach(() => {
    fake.uninstall();
    localStorage.clear();
  });

  const flush = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ['absent', null],
    ['"false"', 'false'],
    ['"TRUE"', 'TRUE'],
  ])('writes nothing while the log switch is %s', async (_name, stored) => {
    if (stored !== null) localStorage.setItem('wrenly_error_log', stored);
    logAgentError(json, 'chat');
    await flush();
    expect(fake.calls).toEqual([]);
  });

  it('appends payloads with their source, detail null when absent, and never plain sentences', async () => {
    localStorage.setItem('wrenly_error_log', 'true');
    logAgentError(json, 'chat');
    logAgentError(new Error('{"code":"Llm","message":"No key"}'), 'direct_command');
    logAgentError('Shell session is not running.', 'shell');
    logAgentError({ code: 'x', message: 'y' }, 'command');
    await flush();
    expect(fake.callsOf('append_error_log')).toEqual([
      { code: 'Shell', message: 'Command timed out.', detail: 'after 30 s', source: 'chat' },
      { code: 'Llm', message: 'No key', detail: null, source: 'direct_command' },
    ]);
  });

  // A rejection left unhandled would fail the run.
  it('ignores a failing append', async () => {
    localStorage.setItem('wrenly_error_log', 'true');
    fake.handle('append_error_log', () => Promise.reject('disk full'));
    expect(logAgentError(json, 'chat')).toBeUndefined();
    await flush();
    await flush();
    expect(fake.callsOf('append_error_log')).toHaveLength(1);
  });
});

describe('AgentErrorBanner', () => {
  it('shows message, hint and code, with the detail behind a toggle that starts closed', () => {
    render(<AgentErrorBanner payload={payload} className="extra" />);
    const banner = screen.getByRole('alert');
    expect(banner.className).toBe('agent-error-banner extra');
    expect(banner.querySelector('.agent-error-banner-message')?.textContent).toBe('Command timed out.');
    expect(banner.querySelector('.agent-error-hint')?.textContent).toBe('Try a shorter command.');
    expect(banner.querySelector('.agent-error-code')?.textContent).toBe('Shell');
    expect(banner.querySelector('.agent-error-detail')).toBeNull();

    const toggle = screen.getByRole('button', { name: 'Details' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(banner.querySelector('pre.agent-error-detail')?.textContent).toBe('after 30 s');
    fireEvent.click(toggle);
    expect(banner.querySelector('.agent-error-detail')).toBeNull();
  });

  it.each([
    ['a blank detail and no hint', { code: 'Io', message: 'm', detail: '   ' }],
    ['a null detail and an empty hint', { code: 'Io', message: 'm', detail: null, hint: '' }],
  ])('has no toggle and no hint paragraph for %s', (_name, p) => {
    render(<AgentErrorBanner payload={p} />);
    const banner = screen.getByRole('alert');
    expect(screen.queryByRole('button')).toBeNull();
    expect(banner.querySelector('.agent-error-hint')).toBeNull();
    expect(banner.querySelector('.agent-error-code')?.textContent).toBe('Io');
  });
});
