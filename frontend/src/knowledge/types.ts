// Wire records of the knowledge folder, the starter packs and staged attachments.
export type { ChatAttachment } from '../app/neighbours';

export type KnowledgeCategory = 'skills' | 'agents' | 'uploads' | 'preferences';

/** One file of the knowledge folder. */
export interface KnowledgeFileEntry {
  id: string;
  name: string;
  category: string;
  path: string;
  size_bytes: number;
  /** Seconds since the epoch, as text. */
  updated_at: string;
  extension: string;
}

/** One starter skill pack that can be installed. */
export interface SkillPackInfo {
  id: string;
  name: string;
  description: string;
  skillCount: number;
}
