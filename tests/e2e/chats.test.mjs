// Conversations and the knowledge folder through the real bridge, across a restart.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

describe('chats and knowledge', () => {
  it('keeps a saved chat across a restart', async () => {
    const home = makeHome();
    let s;
    try {
      s = await Session.start({ env: home.env });
      assert.deepEqual(await s.invoke('load_chat_session', {}), {
        ok: false,
        e: 'invalid args `id` for command `load_chat_session`: command load_chat_session missing required key id',
      });
      assert.deepEqual(await s.invoke('load_chat_session', { id: null }), {
        ok: false,
        e: 'invalid args `id` for command `load_chat_session`: invalid type: null, expected a string',
      });
      const created = await s.invoke('create_chat_session', {});
      assert.equal(created.ok, true, JSON.stringify(created));
      const id = created.v.id;
      const saved = await s.invoke('save_chat_session', {
        id,
        messages: [
          { role: 'user', text: 'List my files 🍄' },
          { role: 'assistant', text: 'Here they are.' },
        ],
      });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      assert.equal(saved.v.title, 'List my files 🍄');
      await s.close();

      s = await Session.start({ env: home.env });
      const store = await s.invoke('get_chat_store', {});
      assert.equal(store.v.active_id, id);
      const loaded = await s.invoke('load_chat_session', { id });
      assert.deepEqual(loaded.v.messages.map((m) => m.text), ['List my files 🍄', 'Here they are.']);
      const packs = await s.invoke('list_skill_packs', {});
      assert.equal(packs.ok, true, JSON.stringify(packs));
      assert.ok(packs.v.length >= 2);
      const root = await s.invoke('get_knowledge_root', {});
      assert.ok(root.v.startsWith(home.env.XDG_DATA_HOME), root.v);
      await s.close();
    } finally {
      await s?.close();
      home.remove();
    }
  });
});
