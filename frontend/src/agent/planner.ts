// Turns a plain-language intent into one shell command line when the user switched the planner on.
import { requestShellPlan } from './agentClient';
import type { AgentSettingsDto } from './types';

export const DEFAULT_PLANNER_MODEL = 'llama3.2:1b';

type PlannerSettings = Pick<
  AgentSettingsDto,
  'commandPlannerEnabled' | 'commandPlannerModel' | 'commandPlannerUseChatLocalModel' | 'commandPlannerGgufPath'
>;

export function choosePlannerModel(settings: PlannerSettings, chatLocalModel?: string | null): string {
  const chat = (chatLocalModel ?? '').trim();
  if (settings.commandPlannerUseChatLocalModel && chat !== '') return chat;
  const configured = (settings.commandPlannerModel ?? '').trim();
  return configured !== '' ? configured : DEFAULT_PLANNER_MODEL;
}

/** The planned command, or null when the planner is off or fails. Never rejects. */
export async function planShellCommandIfEnabled(
  intent: string,
  settings: PlannerSettings | null | undefined,
  ollamaUrl?: string | null,
  chatLocalModel?: string | null,
): Promise<string | null> {
  if (!settings || settings.commandPlannerEnabled !== true) return null;
  const gguf = settings.commandPlannerGgufPath;
  try {
    const planned = await requestShellPlan(
      intent,
      choosePlannerModel(settings, chatLocalModel),
      ollamaUrl ?? null,
      typeof gguf === 'string' && gguf !== '' ? gguf : null,
    );
    return typeof planned === 'string' && planned !== '' ? planned : null;
  } catch {
    return null;
  }
}
