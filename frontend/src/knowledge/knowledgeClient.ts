// The knowledge folder and starter pack commands, the import picker and the prompt's cut.
import { invoke, openDialog } from '../ipc';
import type { KnowledgeCategory, KnowledgeFileEntry, SkillPackInfo } from './types';

export const KNOWLEDGE_BUNDLE_LIMIT = 12000;
const TRUNCATED_NOTE = '\n\n…(knowledge truncated)';

export const knowledgeTabs: readonly { id: KnowledgeCategory; label: string; emoji: string }[] = [
  { id: 'skills', label: 'Skills', emoji: '\u{1F344}' },
  { id: 'agents', label: 'Agent knowledge', emoji: '\u{1F916}' },
  { id: 'uploads', label: 'Uploads', emoji: '\u{1F4CE}' },
  { id: 'preferences', label: 'Preferences', emoji: '\u{2699}\u{FE0F}' },
];

/** What a file dialog answered, as a list: none for a cancel, one for a single path. */
export function pickedPaths(answer: string | string[] | null): string[] {
  if (answer === null) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export function listKnowledgeFiles(category?: string): Promise<KnowledgeFileEntry[]> {
  return invoke('list_knowledge_files', { category: category ?? null });
}

/** Imports the files the user picks; a cancelled picker imports nothing and calls nothing. */
export async function pickAndImportKnowledgeFiles(category: string): Promise<KnowledgeFileEntry[]> {
  const sourcePaths = pickedPaths(
    await openDialog({
      multiple: true,
      directory: false,
      filters: [{ name: 'Knowledge files', extensions: ['md', 'txt', 'json', 'markdown'] }],
    }),
  );
  if (sourcePaths.length === 0) return [];
  return invoke('import_knowledge_files', { sourcePaths, category });
}

export async function deleteKnowledgeFile(id: string): Promise<void> {
  await invoke('delete_knowledge_file', { id });
}

export function getKnowledgeRoot(): Promise<string> {
  return invoke('get_knowledge_root');
}

export function getAgentContextBundle(): Promise<string> {
  return invoke('get_agent_context_bundle');
}

export function listSkillPacks(): Promise<SkillPackInfo[]> {
  return invoke('list_skill_packs');
}

export function installSkillPack(packId: string): Promise<KnowledgeFileEntry[]> {
  return invoke('install_skill_pack', { packId });
}

/** The bundle as the prompt carries it: trimmed, and cut after `limit` characters (code points). */
export function trimKnowledgeBundle(text: string, limit = KNOWLEDGE_BUNDLE_LIMIT): string {
  const trimmed = text.trim();
  // Counting stops at the limit, so a huge bundle is not walked to its end.
  let count = 0;
  let end = 0;
  for (const ch of trimmed) {
    if (count === limit) return trimmed.slice(0, end) + TRUNCATED_NOTE;
    count++;
    end += ch.length;
  }
  return trimmed;
}
