// The page root with the chat modules and small stand-ins for the model preferences, the gates
// and the desktop context, for a page built without those. Runs in the real window, on the real
// bridge; the chat-store, model and attachment commands are the native ones.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from '../../frontend/src/app/AppRoot';
import { neighbours as built, type Neighbours } from '../../frontend/src/app/neighbours';

function useCloudPreferences() {
  const [showOnboarding, setShowOnboarding] = useState(false);
  return {
    apiType: 'cloud' as const,
    selectedModel: 'deepseek-chat',
    localModel: 'llama3.2',
    ollamaUrl: '',
    llmAvailability: {
      cloudConfigured: true,
      localConfigured: false,
      cloudModels: [{ value: 'deepseek-chat', label: 'DeepSeek Chat' }],
      localModels: [],
      cloudUsesCustomEndpoint: false,
    },
    headerModelValue: 'deepseek-chat',
    showOnboarding,
    setShowOnboarding,
    prefsLoaded: true,
    initLlmPrefs: async () => null,
    refreshLlmAvailability: async () => null,
    saveOllamaUrl: async () => null,
    handleProviderChange: () => {},
    handleModelChange: () => {},
    setApiType: () => {},
    setOllamaUrl: () => {},
    setSelectedModel: () => {},
    setLocalModel: () => {},
  };
}

function useNoGates() {
  const [shellCwd, setShellCwd] = useState<string | null>(null);
  const refuse = async () => Promise.reject('Not available in this page.');
  return {
    shellCwd,
    setShellCwd,
    sudoGateOpen: false,
    sudoGateCommand: '',
    sudoGateReason: '',
    resolveSudoGate: () => {},
    pathGateOpen: false,
    pathGateTarget: '',
    pathGateReason: '',
    resolvePathGate: () => {},
    requestHitlApproval: async () => null,
    requestPathApproval: async () => null,
    executeCommandSafely: refuse,
    runShellCommandsInChat: refuse,
  };
}

const noDesktop = () => ({
  activeApp: '',
  activeTitle: '',
  clipboardSnippet: '',
  accessibilityGranted: true,
  requestPermissions: () => {},
  testElevation: () => {},
});

const neighbours: Neighbours = {
  ...built,
  useLlmPreferences: built.useLlmPreferences ?? useCloudPreferences,
  useGateAndShellController: built.useGateAndShellController ?? useNoGates,
  useDesktopContextPoller: built.useDesktopContextPoller ?? noDesktop,
};

// The page's own root stays alive but leaves the document, so only this one is seen.
document.getElementById('root')?.remove();
const mount = document.createElement('div');
mount.id = 'root';
document.body.appendChild(mount);
createRoot(mount).render(<AppRoot neighbours={neighbours} />);
