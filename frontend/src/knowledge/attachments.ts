// Staging files for a chat message, their prompt block, and the size label of a chip.
import { invoke, openDialog } from '../ipc';
import { pickedPaths } from './knowledgeClient';
import type { ChatAttachment } from './types';

/** Opens the attachment picker and stages what is picked; a cancel stages nothing. */
export async function pickAndStageAttachments(): Promise<ChatAttachment[]> {
  const sourcePaths = pickedPaths(
    await openDialog({
      multiple: true,
      directory: false,
      filters: [
        { name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic'] },
        { name: 'Documents', extensions: ['txt', 'md', 'markdown', 'json', 'csv', 'pdf', 'xml', 'html', 'htm'] },
      ],
    }),
  );
  if (sourcePaths.length === 0) return [];
  return invoke('stage_chat_attachments', { sourcePaths });
}

export async function formatAttachmentsForPrompt(paths: string[]): Promise<string> {
  if (paths.length === 0) return '';
  return invoke('format_attachments_for_prompt', { paths });
}

export async function removeStagedAttachments(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  await invoke('remove_staged_attachments', { paths });
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/**
 * The attachments the prompt block holds no section for: their staged copy was gone when the
 * block was made. The block names each file it includes in a heading of its own.
 */
export function missingFromBlock(block: string, attachments: readonly ChatAttachment[]): ChatAttachment[] {
  return attachments.filter((a) => !block.includes(`\n### ${fileName(a.path)} (`));
}

export function formatAttachmentSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
