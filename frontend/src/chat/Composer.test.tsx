import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { Composer, type ComposerProps } from './Composer';
import { createDraft } from './draft';

// The send button's icon counts the renders of the composer's bar.
const barRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock('lucide-react', async (importOriginal) => {
  const actual = await importOriginal<typeof import('lucide-react')>();
  return {
    ...actual,
    ArrowUp: (props: Record<string, unknown>) => {
      barRenders.count++;
      return <actual.ArrowUp {...props} />;
    },
  };
});

function props(overrides: Partial<ComposerProps> = {}): ComposerProps {
  return {
    compact: false,
    showWelcome: false,
    isThinking: false,
    suggestionChips: [],
    onSuggestionClick: vi.fn(),
    draft: createDraft(),
    onSubmit: vi.fn((e) => e.preventDefault()),
    onDirectCommand: vi.fn(),
    pendingAttachments: [],
    onAddAttachments: vi.fn(),
    onRemoveAttachment: vi.fn(),
    apiType: 'local',
    llmAvailability: {
      cloudConfigured: true,
      localConfigured: true,
      cloudModels: [],
      localModels: [{ value: 'llama3.2', label: 'llama3.2' }],
      cloudUsesCustomEndpoint: false,
    },
    headerModelValue: 'llama3.2',
    onProviderChange: vi.fn(),
    onModelChange: vi.fn(),
    ...overrides,
  };
}

describe('typing into the composer', () => {
  it('re-renders the bar only when the draft turns blank or stops being blank', () => {
    const p = props();
    render(<Composer {...p} />);
    const field = screen.getByRole('textbox', { name: 'Message Wrenly' }) as HTMLInputElement;
    const send = screen.getByRole('button', { name: 'Send message' }) as HTMLButtonElement;
    const run = screen.getByRole('button', { name: 'Run as shell command' }) as HTMLButtonElement;
    const type = (text: string) => fireEvent.change(field, { target: { value: text } });

    type('l');
    expect([send.disabled, run.disabled]).toEqual([false, false]);
    const afterFirst = barRenders.count;
    for (const text of ['ls', 'ls ', 'ls -', 'ls -l', 'ls -la']) type(text);
    expect(field.value).toBe('ls -la');
    expect(barRenders.count).toBe(afterFirst);

    type('  ');
    expect([send.disabled, run.disabled]).toEqual([true, true]);
    expect(barRenders.count).toBe(afterFirst + 1);
  });
});
