// Wire records of the chat store, in the store's own snake_case.

/** A shell outcome as the store keeps it. */
export interface StoredCommandResult {
  success: boolean;
  stdout: string;
  stderr: string;
  status_code?: number | null;
  cwd?: string | null;
  state?: string | null;
  message?: string | null;
  duration_ms?: number | null;
}

export interface StoredChatMessage {
  role: string;
  text: string;
  command_executed?: string | null;
  command_result?: StoredCommandResult | null;
}

export interface ChatSession {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
  messages: StoredChatMessage[];
}

export interface ChatSessionSummary {
  id: string;
  title: string;
  updated_at: number;
  preview: string;
}

export interface ChatStoreState {
  active_id: string | null;
  sessions: ChatSessionSummary[];
}
