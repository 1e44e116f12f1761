// The native commands of the gates: the safety verdict, the two token issuers, elevated runs.
import { invoke } from '../ipc';
import type { HitlScope, PathScope, SafetyCheckResult } from './types';

export function checkCommandSafety(command: string): Promise<SafetyCheckResult> {
  return invoke('check_command_safety', { command });
}

export function issueHitlApprovalToken(command: string, scope: HitlScope): Promise<string> {
  return invoke('issue_hitl_approval_token', { command, scope });
}

export function issuePathGateToken(path: string, scope: PathScope): Promise<string> {
  return invoke('issue_path_gate_token', { path, scope });
}

/** Runs one administrative command through the system's elevation prompt; resolves to its output. */
export function executeElevatedCommand(command: string, approvalToken: string | null): Promise<string> {
  return invoke('execute_elevated_command', { command, approvalToken });
}

export const GateTokenClient = { issueHitlApprovalToken, issuePathGateToken };
