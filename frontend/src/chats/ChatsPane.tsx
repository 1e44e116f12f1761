import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import {
  BookOpen,
  GripVertical,
  PanelLeftClose,
  PanelLeftOpen,
  PanelRightClose,
  PanelRightOpen,
  SquarePen,
} from 'lucide-react';
import { BrandLogo } from '../app/brand';
import { ChatHistoryList } from './ChatHistoryList';
import {
  clampWidth,
  COMPACT_WIDTH,
  readSidebarCollapsed,
  readSidebarSide,
  readSidebarWidth,
  type RailSide,
  writeSidebarCollapsed,
  writeSidebarSide,
  writeSidebarWidth,
} from './sidebarPrefs';
import type { ChatSessionSummary } from './types';
import './chats.css';

/** How far the header must be dragged toward the other side to move the pane there. */
export const SIDE_SWITCH_DISTANCE = 100;

export interface ChatsPaneProps {
  sessions: readonly ChatSessionSummary[];
  activeId: string | null;
  knowledgeOpen: boolean;
  forceCollapsed?: boolean;
  onNewChat(): void;
  onSelectChat(id: string): void;
  onDeleteChat(id: string): void;
  onOpenKnowledge(): void;
  onSideChange(side: RailSide): void;
}

type Gesture = { kind: 'resize' } | { kind: 'move'; startX: number; lastX: number };

export function ChatsPane({
  sessions,
  activeId,
  knowledgeOpen,
  forceCollapsed = false,
  onNewChat,
  onSelectChat,
  onDeleteChat,
  onOpenKnowledge,
  onSideChange,
}: ChatsPaneProps) {
  const [collapsed, setCollapsed] = useState(readSidebarCollapsed);
  const [side, setSide] = useState<RailSide>(readSidebarSide);
  const [width, setWidth] = useState(readSidebarWidth);
  const [gesture, setGesture] = useState<Gesture | null>(null);

  // The parent hands new callbacks on every render; the list below keeps stable ones.
  const handlers = useRef({ onSelectChat, onDeleteChat, onSideChange });
  handlers.current = { onSelectChat, onDeleteChat, onSideChange };
  const select = useCallback((id: string) => handlers.current.onSelectChat(id), []);
  const remove = useCallback((id: string) => handlers.current.onDeleteChat(id), []);

  useEffect(() => {
    handlers.current.onSideChange(side);
  }, [side]);

  const compact = collapsed || forceCollapsed;
  const shownWidth = compact ? COMPACT_WIDTH : width;

  const toggleCollapsed = () => {
    const next = !collapsed;
    setCollapsed(next);
    writeSidebarCollapsed(next);
  };

  // While a gesture runs the whole window follows the pointer, not just the strip pressed.
  const gestureRef = useRef(gesture);
  gestureRef.current = gesture;
  const active = gesture !== null;
  useEffect(() => {
    if (!active) return;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    if (gestureRef.current?.kind === 'resize') {
      body.cursor = 'col-resize';
      body.userSelect = 'none';
    }
    const onMove = (event: PointerEvent) => {
      const g = gestureRef.current;
      if (g?.kind === 'resize') {
        const px = clampWidth(side === 'left' ? event.clientX : window.innerWidth - event.clientX);
        setWidth(px);
        writeSidebarWidth(px);
      } else if (g?.kind === 'move') {
        g.lastX = event.clientX;
      }
    };
    const onEnd = (event: PointerEvent) => {
      const g = gestureRef.current;
      if (g?.kind === 'move') {
        const x = event.type === 'pointercancel' ? g.lastX : event.clientX;
        const moved = x - g.startX;
        const next: RailSide | null =
          side === 'left' && moved >= SIDE_SWITCH_DISTANCE
            ? 'right'
            : side === 'right' && moved <= -SIDE_SWITCH_DISTANCE
              ? 'left'
              : null;
        if (next) {
          setSide(next);
          writeSidebarSide(next);
        }
      }
      setGesture(null);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onEnd);
    window.addEventListener('pointercancel', onEnd);
    return () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onEnd);
      window.removeEventListener('pointercancel', onEnd);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
    };
  }, [active, side]);

  const startMove = (event: ReactPointerEvent) => {
    if (compact || (event.target as Element).closest('button')) return;
    setGesture({ kind: 'move', startX: event.clientX, lastX: event.clientX });
  };
  const startResize = (event: ReactPointerEvent) => {
    if (compact) return;
    event.preventDefault();
    setGesture({ kind: 'resize' });
  };

  const classes = ['side-rail', `side-rail-${side}`, compact ? 'collapsed' : ''].filter(Boolean).join(' ');
  const sizing = { width: shownWidth, minWidth: shownWidth, maxWidth: shownWidth };
  const knowledgeClass = (base: string) => (knowledgeOpen ? `${base} active` : base);

  if (compact) {
    const Expand = side === 'left' ? PanelLeftOpen : PanelRightOpen;
    return (
      <aside className={classes} style={sizing} aria-label="Chats">
        <div className="side-rail-compact">
          <BrandLogo size="sm" className="side-rail-brand" />
          <button type="button" className="icon-btn side-rail-icon-btn" title="New chat" aria-label="New chat" onClick={onNewChat}>
            <SquarePen size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className={knowledgeClass('icon-btn side-rail-icon-btn side-rail-knowledge-btn')}
            title="Knowledge & skills"
            aria-label="Knowledge and skills"
            aria-pressed={knowledgeOpen}
            onClick={onOpenKnowledge}
          >
            <BookOpen size={16} aria-hidden="true" />
          </button>
          <span className="side-rail-spacer" />
          <button
            type="button"
            className="icon-btn side-rail-icon-btn"
            title="Expand chats pane"
            aria-label="Expand chats pane"
            onClick={toggleCollapsed}
          >
            <Expand size={16} aria-hidden="true" />
          </button>
        </div>
      </aside>
    );
  }

  const Collapse = side === 'left' ? PanelLeftClose : PanelRightClose;
  return (
    <aside className={classes} style={sizing} aria-label="Chats">
      <div className="side-rail-chrome">
        <BrandLogo size="sm" className="side-rail-brand" />
        <div className="side-rail-head" title="Drag toward the other side to move this pane" onPointerDown={startMove}>
          <GripVertical size={14} className="side-rail-grip" aria-hidden="true" />
          <span className="side-rail-title">Chats</span>
          <button type="button" className="icon-btn side-rail-icon-btn" title="New chat" aria-label="New chat" onClick={onNewChat}>
            <SquarePen size={15} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="icon-btn side-rail-icon-btn"
            title="Collapse pane"
            aria-label="Collapse chats pane"
            onClick={toggleCollapsed}
          >
            <Collapse size={15} aria-hidden="true" />
          </button>
        </div>
      </div>
      <ChatHistoryList sessions={sessions} activeId={activeId} onSelect={select} onDelete={remove} hideHeader />
      <button
        type="button"
        className={knowledgeClass('side-rail-knowledge-btn')}
        aria-pressed={knowledgeOpen}
        onClick={onOpenKnowledge}
      >
        <BookOpen size={15} aria-hidden="true" />
        <span>Knowledge &amp; skills</span>
      </button>
      <div
        className="side-rail-resizer"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize chats pane"
        title="Drag to resize"
        onPointerDown={startResize}
      />
    </aside>
  );
}
