// Wire records of the knowledge folder, the starter packs and staged attachments.
export type { ChatAttachment, KnowledgeFileEntry, SkillPackInfo } from '../ipc';

export type KnowledgeCategory = 'skills' | 'agents' | 'uploads' | 'preferences';
