// The system context sent with every model request of the composer.
import { trimKnowledgeBundle } from '../knowledge/knowledgeClient';

export interface SystemContextParts {
  activeApp: string;
  activeTitle: string;
  clipboardSnippet: string;
  shellCwd: string | null;
  toolsPrompt: string;
  /** The knowledge bundle as the native side sent it; cut here. */
  knowledgeBundle?: string;
  /** Appended for a local provider only. */
  terminalRules?: string;
}

export function buildSystemContext(parts: SystemContextParts): string {
  let text = [
    'You are Wrenly \u{1F344}, a helpful desktop assistant.',
    `Active application: ${parts.activeApp}`,
    `Active window title: ${parts.activeTitle}`,
    `Clipboard preview: ${parts.clipboardSnippet}`,
    `Shell working directory: ${parts.shellCwd ?? '(session default)'}`,
    'Answer the user\'s question directly and accurately. Use markdown when helpful.',
    '',
    parts.toolsPrompt,
  ].join('\n');
  const bundle = trimKnowledgeBundle(parts.knowledgeBundle ?? '');
  if (bundle !== '') text += '\n\n---\n\n' + bundle;
  if (parts.terminalRules !== undefined) text += '\n\n' + parts.terminalRules;
  return text;
}
