import { AppWindow, Maximize2, PanelTop, PictureInPicture2, type LucideIcon } from 'lucide-react';
import { requestWindowMode, type WindowMode } from './windowShell';

interface Chip {
  mode: WindowMode;
  label: string;
  Icon: LucideIcon;
  description: string | null; // null: the panel-mode title given by the caller
}

const CHIPS: readonly Chip[] = [
  { mode: 'panel', label: 'Panel', Icon: PanelTop, description: null },
  { mode: 'floating', label: 'Pop out', Icon: PictureInPicture2, description: 'Movable floating window' },
  { mode: 'windowed', label: 'Window', Icon: AppWindow, description: 'Standard resizable window with app menus' },
  { mode: 'fullscreen', label: 'Full', Icon: Maximize2, description: 'Fullscreen' },
];

/** The mode a chip asks for: the active Full chip leaves fullscreen, every other chip applies its own. */
export function chipTarget(chip: WindowMode, current: WindowMode): WindowMode {
  return chip === 'fullscreen' && current === 'fullscreen' ? 'floating' : chip;
}

export interface WindowModeChipsProps {
  mode: WindowMode;
  onModeChange: (mode: WindowMode) => void;
  panelModeTitle: string;
}

export function WindowModeChips({ mode, onModeChange, panelModeTitle }: WindowModeChipsProps) {
  const choose = async (chip: WindowMode) => {
    const target = chipTarget(chip, mode);
    try {
      await requestWindowMode(target);
    } catch (err) {
      console.error('Window mode change failed:', err);
      return;
    }
    onModeChange(target);
  };

  return (
    <div role="toolbar" className="window-mode-bar window-mode-bar-compact" aria-label="Window layout">
      {CHIPS.map(({ mode: chip, label, Icon, description }) => (
        <button
          key={chip}
          type="button"
          className={chip === mode ? 'mode-chip active' : 'mode-chip'}
          title={`${label} — ${description ?? panelModeTitle}`}
          aria-label={label}
          onClick={() => void choose(chip)}
        >
          <Icon size={14} aria-hidden="true" />
        </button>
      ))}
    </div>
  );
}
