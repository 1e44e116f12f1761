import { useEffect, useState } from 'react';
import { Brain, FolderOpen, Shield, Zap } from 'lucide-react';
import { openDialog } from '../ipc';
import { AgentSettingsClient } from './settingsClients';
import type { EmbeddedLlmStatus } from '../ipc';
import { getEmbeddedLlmStatus } from '../models/modelsClient';
import type { AgentSettingsDto } from './types';

const DEFAULT_PLANNER_MODEL = 'llama3.2:1b';

/** The native picker for one GGUF file; null when cancelled. */
export async function chooseGgufFile(): Promise<string | null> {
  const picked = await openDialog({
    title: 'Choose GGUF model file',
    multiple: false,
    filters: [{ name: 'GGUF', extensions: ['gguf'] }],
  });
  return typeof picked === 'string' ? picked : null;
}

interface PlannerChange {
  enabled?: boolean;
  model?: string;
  useChatLocalModel?: boolean;
  ggufPath?: string;
}

interface FlagsChange {
  useGgufForLocalChat?: boolean;
  sandboxShellInYolo?: boolean;
}

export interface AgentAccessSectionProps {
  onSettingsChanged(): void;
}

/** Workspace, trust mode, the local command planner and the experimental switches. */
export function AgentAccessSection({ onSettingsChanged }: AgentAccessSectionProps) {
  const [settings, setSettings] = useState<AgentSettingsDto | null>(null);
  const [loading, setLoading] = useState(true);
  const [plannerModel, setPlannerModel] = useState(DEFAULT_PLANNER_MODEL);
  const [ggufPathText, setGgufPathText] = useState('');
  const [embeddedStatus, setEmbeddedStatus] = useState<EmbeddedLlmStatus | null>(null);

  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const loaded = await AgentSettingsClient.getAgentSettings();
        if (!alive) return;
        setSettings(loaded);
        setPlannerModel(loaded.commandPlannerModel || DEFAULT_PLANNER_MODEL);
        setGgufPathText(loaded.commandPlannerGgufPath ?? '');
        const status = await getEmbeddedLlmStatus().catch(() => null);
        if (alive) setEmbeddedStatus(status);
      } catch {
        // Only the head stays.
      } finally {
        if (alive) setLoading(false);
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  // A refused change keeps what was shown.
  const apply = async (call: () => Promise<AgentSettingsDto | null>): Promise<AgentSettingsDto | null> => {
    try {
      const next = await call();
      if (next) setSettings(next);
      return next;
    } catch {
      return null;
    }
  };

  const setTrust = (mode: 'standard' | 'yolo') => void apply(() => AgentSettingsClient.setTrustMode(mode));
  const changeWorkspace = () => void apply(() => AgentSettingsClient.chooseWorkspaceFolder());

  const updatePlanner = async (change: PlannerChange) => {
    if (!settings) return;
    const next = await apply(() =>
      AgentSettingsClient.setCommandPlanner({
        enabled: change.enabled ?? settings.commandPlannerEnabled,
        model: change.model ?? plannerModel,
        useChatLocalModel: change.useChatLocalModel ?? settings.commandPlannerUseChatLocalModel,
        ggufPath: change.ggufPath ?? ggufPathText,
      }),
    );
    if (!next) return;
    setPlannerModel(next.commandPlannerModel);
    setGgufPathText(next.commandPlannerGgufPath ?? '');
    onSettingsChanged();
  };

  const updateFlags = async (change: FlagsChange) => {
    if (!settings) return;
    const next = await apply(() =>
      AgentSettingsClient.setAgentExperimentalFlags({
        useGgufForLocalChat: change.useGgufForLocalChat ?? settings.useGgufForLocalChat,
        sandboxShellInYolo: change.sandboxShellInYolo ?? settings.sandboxShellInYolo,
      }),
    );
    if (next) onSettingsChanged();
  };

  const browseGguf = async () => {
    const path = await chooseGgufFile().catch(() => null);
    if (path === null) return;
    setGgufPathText(path);
    await updatePlanner({ ggufPath: path });
  };

  const ggufBlank = ggufPathText.trim() === '';
  const yolo = settings?.trustMode === 'yolo';

  return (
    <section className="settings-section agent-access">
      <h3 className="section-title">
        <Shield size={16} aria-hidden="true" />
        Agent access
      </h3>
      <p className="knowledge-muted">
        Workspace defaults to your home folder. The agent can read, write, and run commands inside it. Risky shell
        commands still use Sudo Gate.
      </p>
      {loading && <p className="knowledge-muted">Loading…</p>}
      {!loading && settings && (
        <>
          <div className="settings-row agent-workspace-row">
            <span className="settings-label">Workspace</span>
            <div className="agent-workspace-value">
              <code title={settings.workspaceRoot}>{settings.workspaceRoot}</code>
              <button type="button" className="btn-secondary btn-sm" onClick={changeWorkspace}>
                <FolderOpen size={14} aria-hidden="true" />
                Change…
              </button>
            </div>
          </div>

          <div className="agent-trust-options">
            <label
              className="agent-trust-option"
              title="Read, write, and run commands in your workspace. Paths outside it require approval. Destructive shell commands use Sudo Gate."
            >
              <input
                type="radio"
                name="trustMode"
                checked={settings.trustMode === 'standard'}
                onChange={() => setTrust('standard')}
              />
              <span>
                <strong>Standard</strong> — workspace read/write + gated shell
              </span>
            </label>
            <label
              className="agent-trust-option"
              title="Fewer path prompts: the agent can read or write anywhere your user account can. Sudo Gate may still appear for dangerous shell patterns. Only enable if you trust the model and keep backups."
            >
              <input type="radio" name="trustMode" checked={yolo} onChange={() => setTrust('yolo')} />
              <span>
                <Zap size={14} aria-hidden="true" />
                <strong>YOLO!</strong> — full machine file access
              </span>
            </label>
          </div>

          <div className="agent-planner">
            <h4 className="section-title">
              <Brain size={16} aria-hidden="true" />
              Local command planner
            </h4>
            <p className="knowledge-muted">
              When the main model outputs prose instead of a real command, a small local model rewrites it into CLI.
              Uses your <strong>GGUF path</strong> in-process when set (no Ollama required for the planner), otherwise
              Ollama.
            </p>
            {embeddedStatus && (
              <p className="knowledge-muted" title={embeddedStatus.message}>
                {'Embedded GGUF engine:'} <strong>{embeddedStatus.available ? 'included in this build' : 'not in this build'}</strong>
                {embeddedStatus.modelPath ? ` · ${embeddedStatus.modelPath}` : null}
              </p>
            )}
            <label
              className="agent-trust-option"
              title="Use a fast local model to convert intents like “check if brew is installed” into command -v brew before execution."
            >
              <input
                type="checkbox"
                checked={settings.commandPlannerEnabled}
                onChange={(event) => void updatePlanner({ enabled: event.target.checked })}
              />
              <strong>Enable command planner</strong>
            </label>
            {settings.commandPlannerEnabled && (
              <>
                <label
                  className="agent-trust-option"
                  title="When you use Local (Ollama) chat, reuse the same model name as chat instead of the planner model below. Not recommended for large chat models — use a small dedicated planner model instead."
                >
                  <input
                    type="checkbox"
                    checked={settings.commandPlannerUseChatLocalModel}
                    onChange={(event) => void updatePlanner({ useChatLocalModel: event.target.checked })}
                  />
                  <span>Use chat local model as planner (local mode only)</span>
                </label>
                <label
                  className="settings-row"
                  title="Ollama model tag for the planner, e.g. llama3.2:1b or phi3:mini. Should be small and fast — separate from your main DeepSeek or large Ollama chat model."
                >
                  <span className="settings-label">Planner model (Ollama)</span>
                  <input
                    className="settings-input"
                    value={plannerModel}
                    placeholder="llama3.2:1b"
                    disabled={settings.commandPlannerUseChatLocalModel}
                    onChange={(event) => setPlannerModel(event.target.value)}
                    onBlur={(event) => void updatePlanner({ model: event.target.value })}
                  />
                </label>
                <div
                  className="settings-row"
                  title="Path to a .gguf file for in-process planner inference (requires embedded-llm build). Falls back to Ollama if empty."
                >
                  <label className="settings-label" htmlFor="agent-gguf-path">
                    GGUF path (optional)
                  </label>
                  <div className="agent-gguf-row">
                    <input
                      id="agent-gguf-path"
                      className="settings-input"
                      value={ggufPathText}
                      placeholder="/path/to/model.gguf"
                      onChange={(event) => setGgufPathText(event.target.value)}
                      onBlur={(event) => void updatePlanner({ ggufPath: event.target.value })}
                    />
                    <button type="button" className="btn-secondary btn-sm" onClick={() => void browseGguf()}>
                      Browse…
                    </button>
                  </div>
                </div>
              </>
            )}
          </div>

          <div className="agent-experimental">
            <h4 className="section-title">Experimental</h4>
            <p className="knowledge-muted">
              Optional features for local-only chat and tighter YOLO shell isolation. Requires an embedded-llm build
              for GGUF chat.
            </p>
            <label
              className="agent-trust-option"
              title="Use the GGUF path above for full local chat (no Ollama). Agent tools are disabled on this path."
            >
              <input
                type="checkbox"
                checked={settings.useGgufForLocalChat}
                disabled={ggufBlank}
                onChange={(event) => void updateFlags({ useGgufForLocalChat: event.target.checked })}
              />
              <span>
                <strong>Use GGUF for local chat</strong>
                {ggufBlank && ' (set GGUF path first)'}
              </span>
            </label>
            <label
              className="agent-trust-option"
              title="When YOLO mode is on, wrap shell sessions in sandbox-exec (macOS) or bubblewrap (Linux). Network is blocked; writes limited to workspace + temp."
            >
              <input
                type="checkbox"
                checked={settings.sandboxShellInYolo}
                disabled={!yolo}
                onChange={(event) => void updateFlags({ sandboxShellInYolo: event.target.checked })}
              />
              <span>
                <strong>Sandbox shell in YOLO mode</strong>
                {!yolo && ' (enable YOLO first)'}
                {settings.sandboxLevel === 'none' && ' — install bubblewrap on Linux'}
              </span>
            </label>
          </div>
        </>
      )}
    </section>
  );
}
