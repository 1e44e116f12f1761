// A path holding a NUL is refused by every command that takes one, with the same clear text, and
// nothing happens at the part of the path before the NUL.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const NUL = '\u0000';
const REFUSAL = 'Path contains a NUL character.';

// The refusal's text, whether a plain rejection, an error payload or a tool result.
function refusal(reply) {
  if (reply.ok) return reply.v?.error ?? '';
  try {
    const payload = JSON.parse(reply.e);
    if (payload && typeof payload.message === 'string') return payload.message;
  } catch {}
  return reply.e;
}

const entries = (dir) => (existsSync(dir) ? readdirSync(dir) : []);

async function removeHome(home) {
  for (let i = 0; ; i++) {
    try {
      home?.remove();
      return;
    } catch (err) {
      if (i >= 20) throw err;
      await sleep(100);
    }
  }
}

describe('paths holding a NUL', () => {
  let home;
  let s;
  let ws;
  let note;
  const data = () => path.join(home.env.XDG_DATA_HOME, 'com.dovazorezire.wrenly', 'wrenly');
  before(async () => {
    home = makeHome();
    ws = path.join(home.root, 'ws');
    mkdirSync(ws);
    note = path.join(ws, 'note.txt');
    writeFileSync(note, 'the note\n');
    s = await Session.start({ env: { ...home.env, SHELL: '/bin/bash' } });
    const set = await s.invoke('set_workspace_root', { path: ws });
    assert.equal(set.ok, true, JSON.stringify(set));
  });
  after(async () => {
    await s?.close();
    await removeHome(home);
  });

  // Each row: the command, its arguments, and what must not have happened.
  const cases = [
    {
      cmd: 'set_workspace_root',
      args: () => ({ path: `${ws}${NUL}/none` }),
      unchanged: async () => assert.equal((await s.invoke('get_agent_settings', {})).v.workspaceRoot, ws),
    },
    { cmd: 'shell_session_run', args: () => ({ command: 'pwd', cwd: `${ws}${NUL}/none`, timeoutMs: 20000 }) },
    {
      cmd: 'agent_execute_tool',
      label: 'agent_execute_tool shell_run cwd',
      args: () => ({ name: 'shell_run', arguments: JSON.stringify({ command: 'pwd' }), cwd: `${ws}${NUL}/none` }),
    },
    {
      cmd: 'stage_chat_attachments',
      args: () => ({ sourcePaths: [`${note}${NUL}.png`] }),
      unchanged: () => assert.deepEqual(entries(path.join(data(), 'chat-staging')), []),
    },
    { cmd: 'format_attachments_for_prompt', args: () => ({ paths: [`${note}${NUL}.png`] }) },
    {
      cmd: 'import_knowledge_files',
      args: () => ({ sourcePaths: [`${note}${NUL}.png`], category: 'uploads' }),
      unchanged: async () => assert.deepEqual((await s.invoke('list_knowledge_files', {})).v, []),
    },
    { cmd: 'agent_fs_list', args: () => ({ path: `${ws}${NUL}/none` }) },
    { cmd: 'agent_fs_read', args: () => ({ path: `${note}${NUL}.png` }) },
    {
      cmd: 'agent_fs_write',
      args: () => ({ path: `${note}${NUL}.png`, content: 'overwritten' }),
      unchanged: () => assert.equal(readFileSync(note, 'utf8'), 'the note\n'),
    },
    { cmd: 'agent_fs_search', args: () => ({ query: 'note', path: `${ws}${NUL}/none` }) },
    {
      cmd: 'agent_execute_tool',
      label: 'agent_execute_tool fs_write',
      args: () => ({ name: 'fs_write', arguments: JSON.stringify({ path: `${note}${NUL}.png`, content: 'overwritten' }) }),
      unchanged: () => assert.equal(readFileSync(note, 'utf8'), 'the note\n'),
    },
    {
      cmd: 'set_command_planner',
      args: () => ({ enabled: true, model: 'm', useChatLocalModel: false, ggufPath: `${ws}/m.gguf${NUL}x` }),
      unchanged: async () => assert.equal((await s.invoke('get_agent_settings', {})).v.commandPlannerGgufPath, ''),
    },
    { cmd: 'embedded_llm_complete', args: () => ({ ggufPath: `${ws}/m.gguf${NUL}x`, prompt: 'hello' }) },
  ];
  for (const c of cases) {
    it(`${c.label ?? c.cmd} refuses it`, async () => {
      const reply = await s.invoke(c.cmd, c.args());
      assert.equal(refusal(reply), REFUSAL, JSON.stringify(reply));
      await c.unchanged?.();
    });
  }

  it('remove_staged_attachments leaves the staged file that the part before the NUL names', async () => {
    const staged = await s.invoke('stage_chat_attachments', { sourcePaths: [note] });
    assert.equal(staged.ok, true, JSON.stringify(staged));
    const copy = staged.v[0].path;
    assert.equal(path.dirname(copy), path.join(data(), 'chat-staging'));
    assert.deepEqual(await s.invoke('remove_staged_attachments', { paths: [`${copy}${NUL}.x`] }), { ok: true, v: null });
    assert.ok(existsSync(copy));
  });
});
