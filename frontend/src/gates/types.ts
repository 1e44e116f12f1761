// The gates' wire records come from the IPC contract, the chat records from the chat folder.
export type { SafetyCheckResult, StoredCommandResult } from '../ipc';
export type { ChatViewMessage } from '../chat/types';

/** What a Sudo Gate token allows: a run in the shell session, or one elevated run. */
export type HitlScope = 'shell_run' | 'elevated';

/** The scope a Path Gate token is asked for. */
export type PathScope = 'read' | 'write';
