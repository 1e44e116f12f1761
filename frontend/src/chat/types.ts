// Records of the conversation view and of the model commands the composer calls.
export type { AgentErrorPayload } from '../app/errors';
export type {
  ChatAttachment,
  ChatCommandResult,
  ChatViewMessage,
  PersistCurrentChat as PersistChat,
  SetMessages as SetChatMessages,
} from '../app/neighbours';
export type { AgentSettingsDto, AgentToolCall, ChatMessage as ModelMessage, ChatTurnResponse } from '../ipc';
