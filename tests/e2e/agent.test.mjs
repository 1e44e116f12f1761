// The page's agent loop in the real window: a loopback OpenAI-compatible server asks for a tool,
// the loop runs it through the real bridge and tools, and the model's final answer comes back.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { build } from '../../frontend/node_modules/esbuild/lib/main.js';
import { Session, makeHome } from './driver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// The agent module as one script the page can run; it talks to the native side through the
// same bridge the page uses.
async function agentBundle() {
  const out = await build({
    entryPoints: [path.resolve(here, '../../frontend/src/agent/index.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'wrenlyAgent',
    target: 'es2022',
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

// Answers the first turn with an fs_list call and the next with a text built from its result.
function fakeModel() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const parsed = JSON.parse(body);
      requests.push({ path: req.url, auth: req.headers.authorization, body: parsed });
      const last = parsed.messages.at(-1);
      const message =
        last.role === 'tool'
          ? { role: 'assistant', content: `Listed: ${JSON.parse(last.content).entries.map((e) => e.name).sort().join(', ')}` }
          : {
              role: 'assistant',
              content: null,
              tool_calls: [{ id: 'call_7', type: 'function', function: { name: 'fs_list', arguments: '{"path":"."}' } }],
            };
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message, finish_reason: 'stop' }] }));
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, url: `http://127.0.0.1:${server.address().port}` })),
  );
}

describe('agent loop', () => {
  let home;
  let model;
  let s;
  let bundle;
  before(async () => {
    home = makeHome();
    writeFileSync(path.join(home.root, 'notes.txt'), 'hi');
    model = await fakeModel();
    bundle = await agentBundle();
    s = await Session.start({
      env: { ...home.env, SHELL: '/bin/bash', CLOUD_API_BASE_URL: model.url, DEEPSEEK_API_KEY: 'sk-loopback' },
    });
  });
  after(async () => {
    await s?.close();
    await new Promise((r) => model?.server.close(r));
    home?.remove();
  });

  it('runs the fs_list the model asks for and returns the final answer', async () => {
    const result = await s.executeAsync(
      `${bundle}
       const done = arguments[arguments.length - 1];
       const steps = [];
       wrenlyAgent.runAgentLoop({
         provider: 'cloud', model: 'deepseek-chat', ollamaUrl: null, systemContext: wrenlyAgent.AGENT_TOOLS_PROMPT,
         messages: [{ role: 'user', content: 'What is in my workspace?' }], shellCwd: null, enableTools: true,
         agentSettings: null, chatLocalModel: 'llama3.2',
         callbacks: {
           onStep: (n, text) => steps.push(text),
           requestHitlApproval: async () => null,
           requestPathApproval: async () => null,
         },
       }).then((r) => done({ ...r, steps }), (e) => done({ error: String(e) }));`,
    );
    assert.ok(!result.error, result.error);
    assert.equal(result.stopped, false);
    assert.deepEqual(result.steps, ['Thinking…', 'fs_list…', 'Thinking…']);
    assert.equal(result.actions.length, 1);
    assert.equal(result.actions[0].label, 'fs_list completed');
    assert.match(result.finalText, /^Listed: .*notes\.txt/);

    assert.equal(model.requests.length, 2);
    assert.deepEqual(new Set(model.requests.map((r) => r.path)), new Set(['/chat/completions']));
    assert.equal(model.requests[0].auth, 'Bearer sk-loopback');
    const second = model.requests[1].body.messages;
    assert.deepEqual(second.at(-2).tool_calls, [
      { function: { arguments: '{"path":"."}', name: 'fs_list' }, id: 'call_7', type: 'function' },
    ]);
    assert.equal(second.at(-1).role, 'tool');
    assert.equal(second.at(-1).tool_call_id, 'call_7');
  });
});
