import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { ChatsPane, type ChatsPaneProps } from './ChatsPane';
import { ChatHistoryList } from './ChatHistoryList';
import { readSidebarSide, readSidebarWidth, SIDEBAR_KEYS } from './sidebarPrefs';
import type { ChatSessionSummary } from './types';

beforeAll(() => {
  // jsdom has no pointer events; mouse events carry the same coordinates.
  if (!('PointerEvent' in window)) {
    (window as unknown as { PointerEvent: typeof MouseEvent }).PointerEvent = class PointerEvent extends MouseEvent {};
  }
});

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

const sessions: ChatSessionSummary[] = [
  { id: 'a', title: 'Alpha chat', updated_at: Date.now() / 1000, preview: 'latest words' },
  { id: 'b', title: 'Beta chat', updated_at: 1000, preview: '' },
];

function pane(overrides: Partial<ChatsPaneProps> = {}) {
  const props: ChatsPaneProps = {
    sessions,
    activeId: 'a',
    knowledgeOpen: false,
    onNewChat: vi.fn(),
    onSelectChat: vi.fn(),
    onDeleteChat: vi.fn(),
    onOpenKnowledge: vi.fn(),
    onSideChange: vi.fn(),
    ...overrides,
  };
  const view = render(<ChatsPane {...props} />);
  return { props, view, rail: () => screen.getByRole('complementary', { name: 'Chats' }) };
}

describe('stored layout', () => {
  it.each<[string | null, number]>([
    ['300', 300],
    ['1000', 420],
    ['50', 160],
    ['199.6', 200],
    ['x', 220],
    ['', 220],
    [null, 220],
  ])('a stored width of %j gives %i px', (stored, px) => {
    if (stored !== null) localStorage.setItem(SIDEBAR_KEYS.width, stored);
    expect(readSidebarWidth()).toBe(px);
    const { rail } = pane();
    expect(rail().style.width).toBe(`${px}px`);
    expect(rail().style.minWidth).toBe(`${px}px`);
    expect(rail().style.maxWidth).toBe(`${px}px`);
  });

  it.each([
    ['right', 'right'],
    ['left', 'left'],
    ['RIGHT', 'left'],
  ])('a stored side %j reads as %s and is reported at mount', (stored, side) => {
    localStorage.setItem(SIDEBAR_KEYS.side, stored);
    expect(readSidebarSide()).toBe(side);
    const { props } = pane();
    expect(props.onSideChange).toHaveBeenCalledWith(side);
  });

  it('in panel mode is 52 px with no list, whatever is stored; expand still stores the flag', () => {
    localStorage.setItem(SIDEBAR_KEYS.width, '300');
    const { rail } = pane({ forceCollapsed: true });
    expect(rail().style.width).toBe('52px');
    expect(screen.queryByRole('list')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Expand chats pane' }));
    expect(localStorage.getItem(SIDEBAR_KEYS.collapsed)).toBe('true');
    expect(rail().style.width).toBe('52px');
  });

  it('collapses to the strip and back, storing the flag each time', () => {
    const { rail, props } = pane({ knowledgeOpen: true });
    fireEvent.click(screen.getByRole('button', { name: 'Collapse chats pane' }));
    expect(localStorage.getItem(SIDEBAR_KEYS.collapsed)).toBe('true');
    expect(rail().style.width).toBe('52px');
    const knowledge = screen.getByRole('button', { name: 'Knowledge and skills' });
    expect(knowledge.className).toContain('active');
    fireEvent.click(knowledge);
    fireEvent.click(screen.getByRole('button', { name: 'New chat' }));
    expect(props.onOpenKnowledge).toHaveBeenCalledTimes(1);
    expect(props.onNewChat).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Expand chats pane' }));
    expect(localStorage.getItem(SIDEBAR_KEYS.collapsed)).toBe('false');
    expect(rail().style.width).toBe('220px');
  });
});

describe('gestures', () => {
  const header = () => screen.getByTitle('Drag toward the other side to move this pane');

  it.each<[string, 'left' | 'right', number, 'left' | 'right']>([
    ['a left pane dragged 99 px right', 'left', 99, 'left'],
    ['a left pane dragged 100 px right', 'left', 100, 'right'],
    ['a left pane dragged 150 px left', 'left', -150, 'left'],
    ['a right pane dragged 100 px left', 'right', -100, 'left'],
    ['a right pane dragged 99 px left', 'right', -99, 'right'],
  ])('%s ends on the %s', (_name, from, dx, to) => {
    localStorage.setItem(SIDEBAR_KEYS.side, from);
    const { props } = pane();
    fireEvent.pointerDown(header(), { clientX: 300 });
    fireEvent.pointerMove(window, { clientX: 300 + dx });
    fireEvent.pointerUp(window, { clientX: 300 + dx });
    expect(readSidebarSide()).toBe(to);
    expect(props.onSideChange).toHaveBeenLastCalledWith(to);
  });

  it('a cancelled drag is judged by where the pointer last was', () => {
    pane();
    fireEvent.pointerDown(header(), { clientX: 10 });
    fireEvent.pointerMove(window, { clientX: 200 });
    fireEvent.pointerCancel(window, { clientX: 0 });
    expect(readSidebarSide()).toBe('right');
  });

  it('pressing a header button starts no drag', () => {
    pane();
    fireEvent.pointerDown(screen.getByRole('button', { name: 'New chat' }), { clientX: 10 });
    fireEvent.pointerUp(window, { clientX: 400 });
    expect(readSidebarSide()).toBe('left');
  });

  it('resizes from the window edge on its side, clamped, storing every move', () => {
    localStorage.setItem(SIDEBAR_KEYS.side, 'right');
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1000);
    const { rail } = pane();
    fireEvent.pointerDown(screen.getByRole('separator', { name: 'Resize chats pane' }), { clientX: 780 });
    expect(document.body.style.cursor).toBe('col-resize');
    fireEvent.pointerMove(window, { clientX: 700.4 });
    expect(rail().style.width).toBe('300px');
    expect(localStorage.getItem(SIDEBAR_KEYS.width)).toBe('300');
    fireEvent.pointerMove(window, { clientX: 100 });
    expect(localStorage.getItem(SIDEBAR_KEYS.width)).toBe('420');
    fireEvent.pointerUp(window, { clientX: 100 });
    expect(document.body.style.cursor).toBe('');
    fireEvent.pointerMove(window, { clientX: 900 });
    expect(rail().style.width).toBe('420px');
  });
});

describe('chat list', () => {
  it('shows each chat with its title, preview and time, and marks the active one', () => {
    const onSelect = vi.fn();
    const onDelete = vi.fn();
    render(<ChatHistoryList sessions={sessions} activeId="a" onSelect={onSelect} onDelete={onDelete} />);
    expect(screen.getByText('Chats')).toBeTruthy();
    const [alpha, beta] = screen.getAllByRole('listitem');
    expect(alpha.querySelector('.chat-history-item')?.getAttribute('aria-current')).toBe('true');
    expect(alpha.textContent).toContain('latest words');
    expect(alpha.querySelector('.chat-history-item-time')?.textContent).toMatch(/\d:\d\d/);
    expect(beta.querySelector('.chat-history-item-preview')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Delete Beta chat' }));
    expect(onDelete).toHaveBeenCalledWith('b');
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Beta chat'));
    expect(onSelect).toHaveBeenCalledWith('b');
  });

  it('says so when there are no chats', () => {
    render(<ChatHistoryList sessions={[]} activeId={null} onSelect={() => {}} onDelete={() => {}} hideHeader />);
    expect(screen.getByText('No chats yet')).toBeTruthy();
    expect(screen.queryByText('Chats')).toBeNull();
  });

  it('shows titles with markup as text', () => {
    render(
      <ChatHistoryList
        sessions={[{ id: 'x', title: '<img src=x onerror=alert(1)>', updated_at: 0, preview: '<b>bold</b>' }]}
        activeId={null}
        onSelect={() => {}}
        onDelete={() => {}}
      />,
    );
    expect(document.querySelector('.chat-history-panel img, .chat-history-panel b')).toBeNull();
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
  });
});
