import { Settings, ShieldAlert, SquareTerminal, X } from 'lucide-react';
import { APP_NAME, APP_VERSION, BRAND_EMOJI } from '../app/brand';
import type { ResolvedTheme } from '../app/ThemeController';
import type { PlatformInfo } from '../app/windowShell';
import { resetShellSession } from '../shell/shellClient';
import { CloudEndpointSection, ModelApiSection, type ModelApiSectionProps } from '../models/ModelSettingsSection';
import { UpdatesSection } from '../updates/UpdatesSection';
import { AgentAccessSection } from './AgentAccessSection';
import { ApiKeysSection } from './ApiKeysSection';
import { DiagnosticsSection } from './DiagnosticsSection';
import './settingsPane.css';

export interface SettingsPaneProps extends ModelApiSectionProps {
  open: boolean;
  onClose(): void;
  onOpenAbout(): void;
  onOpenKnowledge(): void;
  shellCwd: string | null;
  onShellReset(): void;
  onKeysChanged(): unknown;
  onAgentSettingsChanged(): unknown;
  platformInfo: PlatformInfo | null;
  accessibilityGranted: boolean;
  onRequestPermissions(): unknown;
  onTestElevation(): unknown;
  resolvedTheme: ResolvedTheme;
}

function AgentShellSection({ shellCwd, onShellReset }: Pick<SettingsPaneProps, 'shellCwd' | 'onShellReset'>) {
  const reset = async () => {
    try {
      await resetShellSession();
      onShellReset();
    } catch {
      // The shown working directory stays.
    }
  };
  return (
    <section className="settings-section">
      <h3 className="section-title">
        <SquareTerminal size={16} aria-hidden="true" />
        Agent shell
      </h3>
      <p className="knowledge-muted">
        Commands run in a persistent shell session (working directory and environment carry over). Output streams into
        chat — no embedded terminal window.
      </p>
      {shellCwd && (
        <div className="settings-row">
          <span className="settings-label">Working directory</span>
          <code>{shellCwd}</code>
        </div>
      )}
      <div>
        <button type="button" className="btn-secondary btn-sm" onClick={() => void reset()}>
          Reset shell session
        </button>
      </div>
    </section>
  );
}

/** The one place for configuration: an overlay over the chat. */
export function SettingsPane(props: SettingsPaneProps) {
  const { open, onClose, onOpenAbout, onOpenKnowledge, platformInfo, onTestElevation, resolvedTheme } = props;
  if (!open) return null;
  return (
    <div className="settings-pane" role="dialog" aria-label="Settings">
      <div className="overlay-pane-header">
        <div className="header-left">
          <Settings size={18} className="settings-pane-gear" aria-hidden="true" />
          <h2 className="app-title">Settings</h2>
        </div>
        <button type="button" className="icon-btn" aria-label="Close settings" title="Close settings" onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="overlay-pane-body settings-pane-body">
        <ModelApiSection
          apiType={props.apiType}
          headerModelValue={props.headerModelValue}
          ollamaUrl={props.ollamaUrl}
          localModel={props.localModel}
          llmAvailability={props.llmAvailability}
          onProviderChange={props.onProviderChange}
          onModelChange={props.onModelChange}
          onOllamaUrlChange={props.onOllamaUrlChange}
          onRerunOnboarding={props.onRerunOnboarding}
        />
        <ApiKeysSection onKeysChanged={props.onKeysChanged} />
        <CloudEndpointSection onChanged={props.onKeysChanged} />
        <AgentAccessSection onSettingsChanged={props.onAgentSettingsChanged} />
        <UpdatesSection />
        <DiagnosticsSection />
        <AgentShellSection shellCwd={props.shellCwd} onShellReset={props.onShellReset} />

        <section className="settings-section">
          <h3 className="section-title">
            <span aria-hidden="true">{BRAND_EMOJI}</span>
            Knowledge &amp; skills
          </h3>
          <p className="knowledge-muted">
            Open the <strong>book icon</strong> in the header or use <strong>Knowledge &amp; skills</strong> in the left
            sidebar to add files.
          </p>
          <div>
            <button type="button" className="btn-secondary btn-sm" onClick={onOpenKnowledge}>
              Open knowledge library
            </button>
          </div>
        </section>

        <section className="settings-section">
          <h3 className="section-title">
            <ShieldAlert size={16} className="settings-permissions-icon" aria-hidden="true" />
            Permissions
          </h3>
          {platformInfo?.linuxSessionType === 'wayland' && (
            <p className="knowledge-muted">
              Wayland detected — use <strong>left-click</strong> on the tray icon to open the menu.
            </p>
          )}
          <p className="knowledge-muted">
            Accessibility permission is managed by macOS. On Linux, use your system settings if automation tools need
            extra access.
          </p>
          {platformInfo && (
            <div className="settings-row settings-elevation-row">
              <span className="settings-label">Test elevation</span>
              <div>
                <button type="button" className="btn primary btn-sm" onClick={() => void onTestElevation()}>
                  Trigger admin prompt
                </button>
              </div>
            </div>
          )}
        </section>

        <section className="settings-section">
          <h3 className="section-title">
            <span aria-hidden="true">{BRAND_EMOJI}</span>
            About
          </h3>
          <p className="settings-about-line">
            {APP_NAME} <span aria-hidden="true">{BRAND_EMOJI}</span>
            {` v${APP_VERSION}`}
          </p>
          <div>
            <button type="button" className="btn-secondary btn-sm" onClick={onOpenAbout}>
              About Wrenly
            </button>
          </div>
        </section>

        <p className="settings-footer">{`${APP_NAME} v${APP_VERSION} · Theme: ${resolvedTheme}`}</p>
      </div>
    </div>
  );
}
