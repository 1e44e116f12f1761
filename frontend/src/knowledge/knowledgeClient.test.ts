import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import {
  formatAttachmentSize,
  formatAttachmentsForPrompt,
  missingFromBlock,
  pickAndStageAttachments,
  removeStagedAttachments,
} from './attachments';
import { pickAndImportKnowledgeFiles, trimKnowledgeBundle } from './knowledgeClient';
import type { ChatAttachment } from './types';

let fake: FakeBridge | undefined;
afterEach(() => fake?.uninstall());

const NOTE = '\n\n…(knowledge truncated)';

describe('knowledge bundle cut', () => {
  const emoji = '\u{1F344}';
  it.each<[string, string, string]>([
    ['12,000 characters after trimming stay whole', '  ' + 'a'.repeat(12000) + '\n', 'a'.repeat(12000)],
    ['12,001 characters are cut to 12,000', 'a'.repeat(12001), 'a'.repeat(12000) + NOTE],
    ['white space alone becomes empty', ' \n\t\u00a0 ', ''],
    ['an emoji at the cut stays whole', 'a'.repeat(11999) + emoji + 'b', 'a'.repeat(11999) + emoji + NOTE],
    ['emoji count as one character each', emoji.repeat(12000), emoji.repeat(12000)],
  ])('%s', (_name, text, expected) => {
    expect(trimKnowledgeBundle(text)).toBe(expected);
  });
});

describe('attachment size label', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1280, '1.3 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
  ])('%i bytes read %s', (bytes, label) => {
    expect(formatAttachmentSize(bytes)).toBe(label);
  });
});

describe('pickers and attachment calls', () => {
  it.each<[string, string | string[] | null, string[] | null]>([
    ['a cancelled picker calls nothing', null, null],
    ['a single path becomes a list of one', '/home/u/notes.md', ['/home/u/notes.md']],
    ['several paths go as they came', ['/a.md', '/b.txt'], ['/a.md', '/b.txt']],
  ])('knowledge import: %s', async (_name, answer, sent) => {
    fake = installFakeBridge({
      'plugin:dialog|open': () => answer,
      import_knowledge_files: ({ sourcePaths, category }) =>
        sourcePaths.map((p) => ({ id: p, name: p, category, path: p, size_bytes: 0, updated_at: '0', extension: 'md' })),
    });
    const result = await pickAndImportKnowledgeFiles('uploads');
    const options = fake.callsOf('plugin:dialog|open')[0].options;
    expect(options).toEqual({
      multiple: true,
      directory: false,
      filters: [{ name: 'Knowledge files', extensions: ['md', 'txt', 'json', 'markdown'] }],
    });
    expect(fake.callsOf('import_knowledge_files')).toEqual(sent === null ? [] : [{ sourcePaths: sent, category: 'uploads' }]);
    expect(result).toHaveLength(sent?.length ?? 0);
  });

  it('stages what the attachment picker answers, and nothing on a cancel', async () => {
    const staged: ChatAttachment[] = [{ id: '0_5', name: 'a.png', path: '/s/0_5_a.png', mime: 'image/png', kind: 'image', sizeBytes: 5 }];
    let answer: string | null = '/home/u/a.png';
    fake = installFakeBridge({ 'plugin:dialog|open': () => answer, stage_chat_attachments: () => staged });
    expect(await pickAndStageAttachments()).toEqual(staged);
    expect(fake.callsOf('stage_chat_attachments')).toEqual([{ sourcePaths: ['/home/u/a.png'] }]);
    const filters = (fake.callsOf('plugin:dialog|open')[0].options as { filters: unknown }).filters;
    expect(filters).toEqual([
      { name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic'] },
      { name: 'Documents', extensions: ['txt', 'md', 'markdown', 'json', 'csv', 'pdf', 'xml', 'html', 'htm'] },
    ]);
    answer = null;
    expect(await pickAndStageAttachments()).toEqual([]);
    expect(fake.callsOf('stage_chat_attachments')).toHaveLength(1);
  });

  it('formats and removes nothing for an empty list, without a call', async () => {
    fake = installFakeBridge({});
    expect(await formatAttachmentsForPrompt([])).toBe('');
    await removeStagedAttachments([]);
    expect(fake.calls).toEqual([]);
  });

  it('passes a failed stage on as its text', async () => {
    fake = installFakeBridge({
      'plugin:dialog|open': () => ['/a', '/b'],
      stage_chat_attachments: () => {
        throw 'Attach at most 10 files at once.';
      },
    });
    await expect(pickAndStageAttachments()).rejects.toBe('Attach at most 10 files at once.');
  });
});

describe('attachments missing from the prompt block', () => {
  const a = (id: string, name: string): ChatAttachment => ({
    id,
    name,
    path: `/data/wrenly/chat-staging/${id}_${name}`,
    mime: 'text/plain',
    kind: 'text',
    sizeBytes: 5,
  });
  it('names the staged files the block has no section for', () => {
    const kept = a('0_5', 'notes.txt');
    const gone = a('1_5', 'notes.txt');
    const block = '--- Attached files ---\n\n### 0_5_notes.txt (text/plain, 0.0 KB)\n```\nhello\n```\n\n--- End attachments ---';
    expect(missingFromBlock(block, [kept, gone])).toEqual([gone]);
    expect(missingFromBlock('--- Attached files ---\n\n--- End attachments ---', [kept])).toEqual([kept]);
  });
});
