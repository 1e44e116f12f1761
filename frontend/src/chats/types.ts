// Wire records of the chat store, in the store's own snake_case.
export type { ChatSession, ChatSessionSummary, ChatStoreState, StoredChatMessage, StoredCommandResult } from '../ipc';
