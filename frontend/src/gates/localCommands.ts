// What running a local model's commands needs from the agent folder: the command test that
// decides whether a text may run, and the planner that turns an English request into a command.
import type { AgentSettingsDto } from '../settings/types';

export interface LocalCommandSupport {
  isRunnableCommand(text: string): boolean;
  /** A command for the intent, or null when the planner is off or has none. Never rejects. */
  planShellCommandIfEnabled(
    intent: string,
    settings: AgentSettingsDto,
    ollamaUrl: string,
    chatLocalModel: string | null,
  ): Promise<string | null>;
}

// Until the agent folder provides both: the commands handed in were already judged runnable by
// the extraction that found them, and no intent is planned.
export const defaultLocalCommands: LocalCommandSupport = {
  isRunnableCommand: (text) => text.trim() !== '',
  planShellCommandIfEnabled: async () => null,
};
