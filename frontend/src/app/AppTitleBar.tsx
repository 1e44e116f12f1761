import type { MouseEvent } from 'react';
import { BookOpen, Minus, Monitor, Moon, Settings, Square, Sun, X } from 'lucide-react';
import { mainWindow } from '../ipc';
import { APP_NAME } from './brand';
import type { ThemeMode } from './PreferenceStore';
import { WindowModeChips } from './WindowModeChips';
import type { WindowMode } from './windowShell';

export interface AppTitleBarProps {
  platform: string;
  windowMode: WindowMode;
  panelModeTitle: string;
  onWindowModeChange: (mode: WindowMode) => void;
  themeMode: ThemeMode;
  onCycleTheme: () => void;
  knowledgeOpen: boolean;
  onToggleKnowledge: () => void;
  settingsOpen: boolean;
  onToggleSettings: () => void;
}

// A refused window command leaves the window as it is; there is nothing to tell the user.
function windowAction(run: () => Promise<void>) {
  return () => {
    run().catch(() => {});
  };
}

const THEME_ICONS = { dark: Moon, light: Sun, system: Monitor } as const;

function WindowButtons() {
  return (
    <div className="titlebar-leading titlebar-leading-controls" role="group" aria-label="Window">
      <button type="button" className="titlebar-window-btn" title="Minimize" aria-label="Minimize" onClick={windowAction(mainWindow.minimize)}>
        <Minus size={14} aria-hidden="true" />
      </button>
      <button type="button" className="titlebar-window-btn" title="Maximize" aria-label="Maximize" onClick={windowAction(mainWindow.toggleMaximize)}>
        <Square size={12} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="titlebar-window-btn titlebar-window-btn-close"
        title="Hide to system tray"
        aria-label="Hide to system tray"
        onClick={windowAction(mainWindow.hide)}
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

// Only presses on the zone itself move the window; the title lets presses through to it.
function onDragZonePress(event: MouseEvent<HTMLDivElement>) {
  if (event.target !== event.currentTarget || event.button !== 0) {
    return;
  }
  const run = event.detail === 2 ? mainWindow.internalToggleMaximize : mainWindow.startDragging;
  run().catch(() => {});
}

export function AppTitleBar(props: AppTitleBarProps) {
  const { platform, themeMode } = props;
  const ThemeIcon = THEME_ICONS[themeMode];
  let leading = null;
  if (platform === 'macos') {
    leading = <div className="titlebar-leading titlebar-leading-macos" aria-hidden="true" />;
  } else if (platform === 'linux' || platform === 'windows') {
    leading = <WindowButtons />;
  }

  return (
    <header className="app-titlebar" aria-label="Window toolbar">
      {leading}
      <div className="titlebar-drag-zone" data-wrenly-drag-region="" onMouseDown={onDragZonePress}>
        <span className="titlebar-title">{APP_NAME}</span>
      </div>
      <div className="titlebar-trailing">
        <WindowModeChips mode={props.windowMode} onModeChange={props.onWindowModeChange} panelModeTitle={props.panelModeTitle} />
        <div className="header-actions">
          <button type="button" className="icon-btn" title={`Theme: ${themeMode}`} aria-label="Toggle theme" onClick={props.onCycleTheme}>
            <ThemeIcon size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className={props.knowledgeOpen ? 'icon-btn active' : 'icon-btn'}
            title="Knowledge & skills"
            aria-label="Knowledge and skills"
            onClick={props.onToggleKnowledge}
          >
            <BookOpen size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className={props.settingsOpen ? 'icon-btn active' : 'icon-btn'}
            title="Settings"
            aria-label="Settings"
            onClick={props.onToggleSettings}
          >
            <Settings size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
    </header>
  );
}
