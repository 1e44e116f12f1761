import { afterEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../ipc/fakeBridge';
import { KnowledgePanel, shortKnowledgePath } from './KnowledgePanel';
import type { KnowledgeFileEntry, SkillPackInfo } from './types';

let fake: FakeBridge;
afterEach(() => fake.uninstall());

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const ROOT = '/home/u/.local/share/com.dovazorezire.wrenly/wrenly/knowledge';

function entry(name: string, category: string, size = 2048): KnowledgeFileEntry {
  return { id: `${category}-${name}`, name, category, path: `${ROOT}/${category}/${name}`, size_bytes: size, updated_at: '1', extension: 'md' };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// A knowledge folder behind the fake bridge: imports and installs land in it.
function folder(options: { packs?: SkillPackInfo[] | Error; dialog?: string | string[] | null } = {}) {
  const files: KnowledgeFileEntry[] = [entry('tabs.md', 'skills')];
  fake = installFakeBridge({
    list_knowledge_files: ({ category }) => files.filter((f) => f.category === category),
    get_knowledge_root: () => ROOT,
    list_skill_packs: () => {
      if (options.packs instanceof Error) throw options.packs.message;
      return options.packs ?? [];
    },
    'plugin:dialog|open': () => options.dialog ?? null,
    import_knowledge_files: ({ sourcePaths, category }) => {
      const added = sourcePaths.map((p) => entry(p.split('/').pop()!, category, 10));
      files.push(...added);
      return added;
    },
    delete_knowledge_file: ({ id }) => {
      const at = files.findIndex((f) => f.id === id);
      if (at < 0) throw `Unknown file id: ${String(id)}`;
      files.splice(at, 1);
      return null;
    },
  });
  return files;
}

const tab = (name: string) => screen.getByRole('tab', { name: new RegExp(name) });
const listed = () => screen.queryAllByRole('listitem').map((li) => li.textContent);

describe('the knowledge panel', () => {
  it('lists the skills tab with sizes and the short path', async () => {
    folder();
    render(<KnowledgePanel />);
    await flush();
    expect(tab('Skills').getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText('2.0 KB · skills')).toBeTruthy();
    const path = document.querySelector('.knowledge-path')!;
    expect(path.textContent?.trim()).toBe('wrenly/knowledge');
    expect(path.getAttribute('title')).toBe(ROOT);
    expect(screen.queryByText('Starter packs')).toBeNull();
    expect(document.querySelector('.onboarding-error')).toBeNull();
  });

  it('imports two picked files into the open tab and lists them', async () => {
    folder({ dialog: ['/home/u/a.md', '/home/u/b.txt'] });
    render(<KnowledgePanel />);
    await flush();
    fireEvent.click(tab('Uploads'));
    await flush();
    expect(listed()[0]).toMatch(/^No files yet — tap Add files to upload `.md`, `.txt`, or `.json`.$/);
    fireEvent.click(screen.getByRole('button', { name: 'Add files' }));
    await flush();
    expect(fake.callsOf('import_knowledge_files')).toEqual([{ sourcePaths: ['/home/u/a.md', '/home/u/b.txt'], category: 'uploads' }]);
    expect(listed().map((t) => t?.split('0.0 KB')[0])).toEqual(['a.md', 'b.txt']);
  });

  it('a cancelled picker imports nothing and shows no error', async () => {
    folder({ dialog: null });
    render(<KnowledgePanel />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Add files' }));
    await flush();
    expect(fake.callsOf('import_knowledge_files')).toEqual([]);
    expect(document.querySelector('.onboarding-error')).toBeNull();
  });

  it('removes a file without asking and refreshes; a failure shows its text', async () => {
    const files = folder();
    render(<KnowledgePanel />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Remove tabs.md' }));
    await flush();
    expect(fake.callsOf('delete_knowledge_file')).toEqual([{ id: 'skills-tabs.md' }]);
    expect(files).toEqual([]);
    expect(listed()[0]).toContain('No files yet');
    fake.handle('list_knowledge_files', () => [entry('ghost.md', 'skills')]);
    fireEvent.click(tab('Agent'));
    await flush();
    fireEvent.click(tab('Skills'));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Remove ghost.md' }));
    await flush();
    expect(document.querySelector('.onboarding-error')?.textContent).toBe('Unknown file id: skills-ghost.md');
  });

  it('installs a pack: every button disabled, the pressed one says so, then the skills tab lists it', async () => {
    const files = folder({
      packs: [
        { id: 'shell', name: 'Shell basics', description: 'Everyday commands', skillCount: 2 },
        { id: 'write', name: 'Writing help', description: 'Clear prose', skillCount: 3 },
      ],
    });
    const install = deferred<KnowledgeFileEntry[]>();
    fake.handle('install_skill_pack', () => install.promise);
    render(<KnowledgePanel />);
    await flush();
    fireEvent.click(tab('Agent'));
    await flush();
    const packs = within(document.querySelector('.knowledge-packs-list') as HTMLElement);
    expect(packs.getByText('2 skills')).toBeTruthy();
    fireEvent.click(packs.getAllByRole('button', { name: 'Install' })[0]);
    await flush();
    expect(fake.callsOf('install_skill_pack')).toEqual([{ packId: 'shell' }]);
    const buttons = packs.getAllByRole('button') as HTMLButtonElement[];
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([
      ['Installing…', true],
      ['Install', true],
    ]);
    files.push(entry('ls.md', 'skills'), entry('grep.md', 'skills'));
    install.resolve([]);
    await flush();
    await flush();
    expect(tab('Skills').getAttribute('aria-selected')).toBe('true');
    expect(listed().filter((t) => t?.includes('KB · skills'))).toHaveLength(3);
    expect((packs.getAllByRole('button') as HTMLButtonElement[]).every((b) => !b.disabled && b.textContent === 'Install')).toBe(true);
  });

  it('hides the pack section without an error when packs are not bundled', async () => {
    folder({ packs: new Error('Skill packs not bundled.') });
    render(<KnowledgePanel />);
    await flush();
    expect(screen.queryByText('Starter packs')).toBeNull();
    expect(document.querySelector('.onboarding-error')).toBeNull();
  });

  it('shows a failed listing as its text', async () => {
    folder();
    fake.handle('list_knowledge_files', () => {
      throw 'Invalid manifest: missing field `version`';
    });
    render(<KnowledgePanel />);
    await flush();
    expect(document.querySelector('.onboarding-error')?.textContent).toBe('Invalid manifest: missing field `version`');
    expect(screen.queryByText('Loading…')).toBeNull();
  });

  it('keeps the latest tab when an earlier listing answers late', async () => {
    folder();
    const slow = deferred<KnowledgeFileEntry[]>();
    fake.handle('list_knowledge_files', ({ category }) => (category === 'skills' ? slow.promise : [entry('brief.md', 'agents')]));
    render(<KnowledgePanel />);
    fireEvent.click(tab('Agent'));
    await flush();
    slow.resolve([entry('stale.md', 'skills')]);
    await flush();
    expect(listed()[0]).toContain('brief.md');
  });

  it('shows file names with markup as text', async () => {
    folder();
    fake.handle('list_knowledge_files', () => [entry('<img src=x onerror=alert(1)>.md', 'skills')]);
    render(<KnowledgePanel />);
    await flush();
    expect(document.querySelector('.knowledge-list img')).toBeNull();
    expect(screen.getByText('<img src=x onerror=alert(1)>.md')).toBeTruthy();
  });
});

describe('short knowledge path', () => {
  it.each([
    [ROOT, 'wrenly/knowledge'],
    ['/a/wrenly/b/wrenly/knowledge', 'wrenly/knowledge'],
    ['/elsewhere/knowledge', '/elsewhere/knowledge'],
  ])('%s shows as %s', (root, shown) => {
    expect(shortKnowledgePath(root)).toBe(shown);
  });
});
