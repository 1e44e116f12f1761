// Settings, credentials and the safety verdict through the real bridge.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

describe('agent settings and credentials', () => {
  it('keeps the trust mode across a restart and guards the credential accounts', async () => {
    const home = makeHome();
    let s;
    try {
      s = await Session.start({ env: home.env });
      assert.deepEqual(await s.invoke('check_command_safety', { command: 5 }), {
        ok: false,
        e: 'invalid args `command` for command `check_command_safety`: invalid type: integer `5`, expected a borrowed string',
      });
      const verdict = await s.invoke('check_command_safety', { command: 'rm -rf /' });
      assert.equal(verdict.ok, true);
      assert.equal(verdict.v.requires_hitl_approval, true);

      const set = await s.invoke('set_trust_mode', { mode: 'YOLO' });
      assert.equal(set.ok, true, JSON.stringify(set));
      assert.equal(set.v.trustMode, 'yolo');

      assert.deepEqual(await s.invoke('store_credential', { key: 'hitl-hmac-secret', value: 'x' }), {
        ok: false,
        e: 'Credential key "hitl-hmac-secret" is not allowed for this command.',
      });
      assert.deepEqual(await s.invoke('store_credential', { key: 'ollama_url', value: 'http://127.0.0.1:9' }), {
        ok: true,
        v: null,
      });
      assert.deepEqual(await s.invoke('get_credential', { key: 'ollama_url' }), { ok: true, v: 'http://127.0.0.1:9' });
      assert.deepEqual(await s.invoke('get_effective_cloud_api_key', {}), {
        ok: false,
        e: 'Command get_effective_cloud_api_key not found',
      });
      await s.close();

      s = await Session.start({ env: home.env });
      const again = await s.invoke('get_agent_settings', {});
      assert.equal(again.v.trustMode, 'yolo');
      await s.close();
    } finally {
      await s?.close();
      home.remove();
    }
  });
});
