import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { choosePlannerModel, planShellCommandIfEnabled } from './planner';

const planner = (over: Partial<Parameters<typeof choosePlannerModel>[0]> = {}) => ({
  commandPlannerEnabled: true,
  commandPlannerModel: 'qwen2.5-coder:1.5b',
  commandPlannerUseChatLocalModel: false,
  commandPlannerGgufPath: '',
  ...over,
});

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge({ plan_shell_command: () => 'ls -la' });
});
afterEach(() => fake.uninstall());

describe('the planner model', () => {
  it.each([
    ['the configured model', planner(), 'llama3.2', 'qwen2.5-coder:1.5b'],
    ['the chat model when asked for', planner({ commandPlannerUseChatLocalModel: true }), ' llama3.2 ', 'llama3.2'],
    ['the configured model when the chat model is blank', planner({ commandPlannerUseChatLocalModel: true }), '  ', 'qwen2.5-coder:1.5b'],
    ['the configured model trimmed', planner({ commandPlannerModel: '  mistral ' }), null, 'mistral'],
    ['the default when nothing is set', planner({ commandPlannerModel: ' ' }), null, 'llama3.2:1b'],
  ])('%s', (_name, settings, chatModel, expected) => {
    expect(choosePlannerModel(settings, chatModel)).toBe(expected);
  });
});

describe('planning when enabled', () => {
  it.each([
    ['disabled', planner({ commandPlannerEnabled: false })],
    ['without settings', null],
  ])('%s: no call, no command', async (_name, settings) => {
    await expect(planShellCommandIfEnabled('list files', settings, 'http://x', 'llama3.2')).resolves.toBeNull();
    expect(fake.calls).toEqual([]);
  });

  it.each([
    ['no URL and no GGUF path', planner(), undefined, { ollamaUrl: null, ggufPath: null }],
    ['an empty URL, sent unchanged', planner(), '', { ollamaUrl: '', ggufPath: null }],
    ['a URL and a GGUF path', planner({ commandPlannerGgufPath: '/m/p.gguf' }), 'http://h:1', { ollamaUrl: 'http://h:1', ggufPath: '/m/p.gguf' }],
  ])('sends %s', async (_name, settings, url, sent) => {
    await expect(planShellCommandIfEnabled('list files', settings, url, null)).resolves.toBe('ls -la');
    expect(fake.callsOf('plan_shell_command')).toEqual([{ intent: 'list files', model: 'qwen2.5-coder:1.5b', ...sent }]);
  });

  it('a failing planner gives no command and never rejects', async () => {
    fake.handle('plan_shell_command', () => Promise.reject('{"code":"llm","message":"Planner returned an empty command.","retryable":true}'));
    await expect(planShellCommandIfEnabled('list files', planner())).resolves.toBeNull();
  });
});
