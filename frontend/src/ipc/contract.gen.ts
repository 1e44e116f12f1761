// Generated from contract/ipc.json by scripts/gen-ipc-types.mjs. Do not edit by hand.

export interface ActiveWindowInfo {
  app_name: string;
  os: string;
  window_title: string;
}

/** The JSON text a command rejects with when its failure is structured. */
export interface AgentErrorPayload {
  code: ErrorCode;
  message: string;
  detail?: string;
  hint?: string;
  retryable: boolean;
}

export interface AgentSettingsDto {
  workspaceRoot: string;
  trustMode: TrustMode;
  homeDir: string;
  commandPlannerEnabled: boolean;
  commandPlannerModel: string;
  commandPlannerUseChatLocalModel: boolean;
  commandPlannerGgufPath: string;
  useGgufForLocalChat: boolean;
  sandboxShellInYolo: boolean;
  sandboxLevel: SandboxLevel;
}

export interface AgentToolCall {
  id: string;
  name: string;
  arguments: string;
}

export interface ChatAttachment {
  id: string;
  name: string;
  path: string;
  mime: string;
  kind: 'text' | 'image' | 'file';
  sizeBytes: number;
}

/** One message sent to a model. */
export interface ChatMessage {
  role: string;
  content: string;
  toolCallId?: string;
  toolCalls?: AgentToolCall[];
}

export interface ChatReply {
  content: string;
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

export interface ChatTurnResponse {
  content: string | null;
  toolCalls: AgentToolCall[];
}

export interface CloudApiConfig {
  baseUrl: string;
  isDefaultDeepseek: boolean;
  apiKeyConfigured: boolean;
  baseUrlFromEnv: boolean;
}

export type CloudApiKeySource = 'env' | 'keychain' | 'none';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface EmbeddedLlmStatus {
  available: boolean;
  loaded: boolean;
  modelPath: string | null;
  message: string;
}

export interface EnvLlmConfig {
  deepseek_configured: boolean;
  env_path: string | null;
  cloud_base_url_from_env: boolean;
}

export type ErrorCode = 'shell_validation' | 'shell_execution' | 'safety_blocked' | 'path_policy' | 'elevation_unsupported' | 'fs' | 'llm' | 'keychain' | 'internal';

export interface FsEntry {
  name: string;
  isDir: boolean;
  size: number;
}

export interface FsListResult {
  path: string;
  entries: FsEntry[];
}

export interface FsReadResult {
  path: string;
  content: string;
  truncated: boolean;
  binary: boolean;
}

export interface FsSearchMatch {
  path: string;
  line: number;
  text: string;
}

export interface FsSearchResult {
  query: string;
  matches: FsSearchMatch[];
}

export interface FsWriteResult {
  path: string;
  bytesWritten: number;
}

export interface KnowledgeFileEntry {
  id: string;
  name: string;
  category: string;
  path: string;
  size_bytes: number;
  updated_at: string;
  extension: string;
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface PlatformInfo {
  os: string;
  trayRegionLabel: string;
  panelModeMenuLabel: string;
  hideToTrayLabel: string;
  trayTooltip: string;
  usesOverlayTitlebar: boolean;
  hideInAppTitlebarWhenWindowed: boolean;
  supportsActiveWindowContext: boolean;
  supportsClipboardContext: boolean;
  supportsAccessibilitySettings: boolean;
  linuxSessionType: 'x11' | 'wayland' | 'unknown';
  trayLeftClickOpensMenu: boolean;
}

export interface SafetyCheckResult {
  is_safe: boolean;
  requires_hitl_approval: boolean;
  requires_admin: boolean;
  danger_reason: string | null;
  suggest_agent_fs: boolean;
}

export type SandboxLevel = 'full' | 'none';

export interface ShellOutputEvent {
  chunk: string;
  stream: 'stdout';
}

export interface ShellRunProgressEvent {
  command: string;
  phase: 'started' | 'running' | ShellRunState;
  exit_code: number | null;
  message: string | null;
}

export interface ShellRunResult {
  state: ShellRunState;
  success: boolean;
  stdout: string;
  stderr: string;
  status_code: number;
  cwd: string;
  duration_ms: number;
  saw_output: boolean;
  message: string;
}

export type ShellRunState = 'completed' | 'failed' | 'timeout' | 'stalled' | 'incomplete';

export interface ShellSessionStatus {
  active: boolean;
  shell: string;
  cwd: string;
}

export interface SkillPackInfo {
  id: string;
  name: string;
  description: string;
  skillCount: number;
}

/** One message of the chat store. */
export interface StoredChatMessage {
  role: string;
  text: string;
  command_executed?: string;
  command_result?: StoredCommandResult;
}

export interface StoredCommandResult {
  success: boolean;
  stdout: string;
  stderr: string;
  status_code: number | null;
  cwd?: string;
  state?: string;
  message?: string;
  duration_ms?: number;
}

/** data is the tool's result record with every object's keys in ascending order. */
export interface ToolExecutionResult {
  tool: string;
  success: boolean;
  data: unknown;
  error: string | null;
}

export type TrustMode = 'standard' | 'yolo';

export interface UpdateCheckResult {
  available: boolean;
  currentVersion: string;
  version: string | null;
  notes: string | null;
  date: string | null;
  channel: string;
}

export type WindowMode = 'panel' | 'floating' | 'windowed' | 'fullscreen';

/** The native commands: arguments and reply of each. */
export interface Commands {
  agent_execute_tool: {
    args: {
      name: string;
      arguments: string;
      hitlApproved?: boolean | null;
      approvalToken?: string | null;
      pathApprovalToken?: string | null;
      pathApproved?: boolean | null;
      cwd?: string | null;
    };
    reply: ToolExecutionResult;
  };
  agent_fs_list: {
    args: {
      path?: string | null;
      pathApprovalToken?: string | null;
      pathApproved?: boolean | null;
    };
    reply: FsListResult;
  };
  agent_fs_read: {
    args: {
      path: string;
      pathApprovalToken?: string | null;
      pathApproved?: boolean | null;
    };
    reply: FsReadResult;
  };
  agent_fs_search: {
    args: {
      query: string;
      path?: string | null;
      pathApprovalToken?: string | null;
      pathApproved?: boolean | null;
    };
    reply: FsSearchResult;
  };
  agent_fs_write: {
    args: {
      path: string;
      content: string;
      pathApprovalToken?: string | null;
      pathApproved?: boolean | null;
    };
    reply: FsWriteResult;
  };
  append_agent_audit: {
    args: {
      kind: string;
      detail: string;
    };
    reply: null;
  };
  append_error_log: {
    args: {
      code: string;
      message: string;
      detail?: string | null;
      source?: string | null;
    };
    reply: null;
  };
  append_user_preference: {
    args: {
      note: string;
      source?: string | null;
    };
    reply: null;
  };
  capture_screen: {
    args: Record<string, never>;
    reply: string;
  };
  chat_completion: {
    args: {
      provider: string;
      model: string;
      messages: ChatMessage[];
      ollamaUrl?: string | null;
      systemContext?: string | null;
    };
    reply: ChatReply;
  };
  chat_completion_turn: {
    args: {
      provider: string;
      model: string;
      messages: ChatMessage[];
      ollamaUrl?: string | null;
      systemContext?: string | null;
      enableTools?: boolean | null;
    };
    reply: ChatTurnResponse;
  };
  check_accessibility_permissions: {
    args: Record<string, never>;
    reply: boolean;
  };
  check_command_safety: {
    args: {
      command: string;
    };
    reply: SafetyCheckResult;
  };
  check_for_updates: {
    args: {
      channel?: string | null;
    };
    reply: UpdateCheckResult;
  };
  create_chat_session: {
    args: Record<string, never>;
    reply: ChatSession;
  };
  delete_chat_session: {
    args: {
      id: string;
    };
    reply: ChatSession;
  };
  delete_credential: {
    args: {
      key: string;
    };
    reply: null;
  };
  delete_knowledge_file: {
    args: {
      id: string;
    };
    reply: null;
  };
  embedded_llm_complete: {
    args: {
      ggufPath: string;
      prompt: string;
      maxTokens?: number | null;
    };
    reply: string;
  };
  embedded_llm_status: {
    args: Record<string, never>;
    reply: EmbeddedLlmStatus;
  };
  embedded_llm_unload: {
    args: Record<string, never>;
    reply: null;
  };
  execute_elevated_command: {
    args: {
      command: string;
      approvalToken?: string | null;
      hitlApproved?: boolean | null;
    };
    reply: string;
  };
  fit_window_to_content: {
    args: {
      contentWidth: number;
      contentHeight: number;
      force?: boolean | null;
    };
    reply: null;
  };
  format_attachments_for_prompt: {
    args: {
      paths: string[];
    };
    reply: string;
  };
  get_active_window: {
    args: Record<string, never>;
    reply: ActiveWindowInfo;
  };
  get_agent_context_bundle: {
    args: Record<string, never>;
    reply: string;
  };
  get_agent_settings: {
    args: Record<string, never>;
    reply: AgentSettingsDto;
  };
  get_chat_store: {
    args: Record<string, never>;
    reply: ChatStoreState;
  };
  get_clipboard_text: {
    args: Record<string, never>;
    reply: string;
  };
  get_cloud_api_config: {
    args: Record<string, never>;
    reply: CloudApiConfig;
  };
  get_cloud_api_key_source: {
    args: Record<string, never>;
    reply: CloudApiKeySource;
  };
  get_credential: {
    args: {
      key: string;
    };
    reply: string;
  };
  get_env_llm_config: {
    args: Record<string, never>;
    reply: EnvLlmConfig;
  };
  get_knowledge_root: {
    args: Record<string, never>;
    reply: string;
  };
  get_platform_info: {
    args: Record<string, never>;
    reply: PlatformInfo;
  };
  get_window_mode: {
    args: Record<string, never>;
    reply: WindowMode;
  };
  has_credential: {
    args: {
      key: string;
    };
    reply: boolean;
  };
  has_llm_configured: {
    args: Record<string, never>;
    reply: boolean;
  };
  import_knowledge_files: {
    args: {
      sourcePaths: string[];
      category: string;
    };
    reply: KnowledgeFileEntry[];
  };
  install_update: {
    args: {
      channel?: string | null;
    };
    reply: null;
  };
  install_skill_pack: {
    args: {
      packId: string;
    };
    reply: KnowledgeFileEntry[];
  };
  issue_hitl_approval_token: {
    args: {
      command: string;
      scope: string;
    };
    reply: string;
  };
  issue_path_gate_token: {
    args: {
      path: string;
      scope: string;
    };
    reply: string;
  };
  list_knowledge_files: {
    args: {
      category?: string | null;
    };
    reply: KnowledgeFileEntry[];
  };
  list_skill_packs: {
    args: Record<string, never>;
    reply: SkillPackInfo[];
  };
  load_chat_session: {
    args: {
      id: string;
    };
    reply: ChatSession;
  };
  mark_window_user_resized: {
    args: Record<string, never>;
    reply: null;
  };
  plan_shell_command: {
    args: {
      intent: string;
      model: string;
      ollamaUrl?: string | null;
      ggufPath?: string | null;
    };
    reply: string;
  };
  read_knowledge_file: {
    args: {
      id: string;
    };
    reply: string;
  };
  remove_staged_attachments: {
    args: {
      paths: string[];
    };
    reply: null;
  };
  request_accessibility_permissions: {
    args: Record<string, never>;
    reply: null;
  };
  save_chat_session: {
    args: {
      id: string;
      messages: StoredChatMessage[];
    };
    reply: ChatSessionSummary;
  };
  set_active_chat_session: {
    args: {
      id: string;
    };
    reply: null;
  };
  set_agent_experimental_flags: {
    args: {
      useGgufForLocalChat: boolean;
      sandboxShellInYolo: boolean;
    };
    reply: AgentSettingsDto;
  };
  set_command_planner: {
    args: {
      enabled: boolean;
      model: string;
      useChatLocalModel: boolean;
      ggufPath: string;
    };
    reply: AgentSettingsDto;
  };
  set_trust_mode: {
    args: {
      mode: string;
    };
    reply: AgentSettingsDto;
  };
  set_window_mode: {
    args: {
      mode: string;
      anchorTray?: boolean | null;
    };
    reply: string;
  };
  set_workspace_root: {
    args: {
      path: string;
    };
    reply: AgentSettingsDto;
  };
  shell_session_interrupt: {
    args: Record<string, never>;
    reply: null;
  };
  shell_session_reset: {
    args: Record<string, never>;
    reply: null;
  };
  shell_session_run: {
    args: {
      command: string;
      cwd?: string | null;
      timeoutMs?: number | null;
      stallMs?: number | null;
      hitlApproved?: boolean | null;
      approvalToken?: string | null;
    };
    reply: ShellRunResult;
  };
  shell_session_status: {
    args: Record<string, never>;
    reply: ShellSessionStatus;
  };
  simulate_click: {
    args: {
      x: number;
      y: number;
    };
    reply: null;
  };
  simulate_typing: {
    args: {
      text: string;
    };
    reply: null;
  };
  stage_chat_attachments: {
    args: {
      sourcePaths: string[];
    };
    reply: ChatAttachment[];
  };
  store_credential: {
    args: {
      key: string;
      value: string;
    };
    reply: null;
  };
  validate_shell_command: {
    args: {
      command: string;
    };
    reply: boolean;
  };
}

/** The window shell's built-in commands the page calls. */
export interface Builtins {
  'plugin:event|listen': {
    args: {
      event: string;
      handler: number;
    };
    reply: number;
  };
  'plugin:event|unlisten': {
    args: {
      event: string;
      eventId: number;
    };
    reply: null;
  };
  'plugin:window|minimize': {
    args: {
      label?: string | null;
    };
    reply: null;
  };
  'plugin:window|toggle_maximize': {
    args: {
      label?: string | null;
    };
    reply: null;
  };
  'plugin:window|internal_toggle_maximize': {
    args: {
      label?: string | null;
    };
    reply: null;
  };
  'plugin:window|hide': {
    args: {
      label?: string | null;
    };
    reply: null;
  };
  'plugin:window|start_dragging': {
    args: {
      label?: string | null;
    };
    reply: null;
  };
  'plugin:dialog|open': {
    args: {
      options?: OpenDialogOptions | null;
    };
    reply: string | string[] | null;
  };
  'plugin:opener|open_url': {
    args: {
      url: string;
    };
    reply: null;
  };
}

/** The native events and their payloads. */
export interface Events {
  'shell-output': ShellOutputEvent;
  'shell-run-progress': ShellRunProgressEvent;
  'window-mode-changed': WindowMode;
  'window-fit-requested': true;
  'menu-open-settings': null;
  'menu-new-chat': null;
  'menu-show-about': null;
  'menu-cycle-theme': null;
  'menu-open-knowledge': null;
}

/** The lane each native command runs on. */
export const COMMAND_LANES = {
  agent_execute_tool: 'run',
  agent_fs_list: 'command',
  agent_fs_read: 'command',
  agent_fs_search: 'command',
  agent_fs_write: 'command',
  append_agent_audit: 'command',
  append_error_log: 'command',
  append_user_preference: 'command',
  capture_screen: 'command',
  chat_completion: 'async',
  chat_completion_turn: 'async',
  check_accessibility_permissions: 'command',
  check_command_safety: 'command',
  check_for_updates: 'async',
  create_chat_session: 'command',
  delete_chat_session: 'command',
  delete_credential: 'command',
  delete_knowledge_file: 'command',
  embedded_llm_complete: 'command',
  embedded_llm_status: 'command',
  embedded_llm_unload: 'command',
  execute_elevated_command: 'run',
  fit_window_to_content: 'command',
  format_attachments_for_prompt: 'command',
  get_active_window: 'command',
  get_agent_context_bundle: 'command',
  get_agent_settings: 'command',
  get_chat_store: 'command',
  get_clipboard_text: 'command',
  get_cloud_api_config: 'command',
  get_cloud_api_key_source: 'command',
  get_credential: 'command',
  get_env_llm_config: 'command',
  get_knowledge_root: 'command',
  get_platform_info: 'command',
  get_window_mode: 'command',
  has_credential: 'command',
  has_llm_configured: 'command',
  import_knowledge_files: 'command',
  install_update: 'async',
  install_skill_pack: 'command',
  issue_hitl_approval_token: 'command',
  issue_path_gate_token: 'command',
  list_knowledge_files: 'command',
  list_skill_packs: 'command',
  load_chat_session: 'command',
  mark_window_user_resized: 'command',
  plan_shell_command: 'async',
  read_knowledge_file: 'command',
  remove_staged_attachments: 'command',
  request_accessibility_permissions: 'command',
  save_chat_session: 'command',
  set_active_chat_session: 'command',
  set_agent_experimental_flags: 'command',
  set_command_planner: 'command',
  set_trust_mode: 'command',
  set_window_mode: 'command',
  set_workspace_root: 'command',
  shell_session_interrupt: 'command',
  shell_session_reset: 'command',
  shell_session_run: 'run',
  shell_session_status: 'command',
  simulate_click: 'command',
  simulate_typing: 'command',
  stage_chat_attachments: 'command',
  store_credential: 'command',
  validate_shell_command: 'command',
} as const;
