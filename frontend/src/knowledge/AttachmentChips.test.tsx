import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { AttachButton, AttachmentList } from './AttachmentChips';
import type { ChatAttachment } from './types';

const staged = (id: string, name: string, kind: ChatAttachment['kind'], sizeBytes = 2048): ChatAttachment => ({
  id,
  name,
  path: `/data/wrenly/chat-staging/${id}_${name}`,
  mime: kind === 'image' ? 'image/png' : 'text/plain',
  kind,
  sizeBytes,
});

describe('attachment chips', () => {
  it('renders nothing for no attachments', () => {
    const { container } = render(<AttachmentList attachments={[]} onRemove={() => {}} />);
    expect(container.innerHTML).toBe('');
  });

  it('shows a thumbnail through the asset scheme for images and an icon for the rest', () => {
    render(
      <AttachmentList
        attachments={[staged('0_9', 'cat.png', 'image'), staged('1_9', 'notes.txt', 'text'), staged('2_9', 'paper.pdf', 'file', 1280)]}
        onRemove={() => {}}
      />,
    );
    const [image, text, pdf] = screen.getAllByRole('listitem');
    expect(image.querySelector('img.attachment-thumb')?.getAttribute('src')).toBe(
      'asset://localhost/' + encodeURIComponent('/data/wrenly/chat-staging/0_9_cat.png'),
    );
    expect(image.querySelector('img')?.getAttribute('alt')).toBe('');
    expect(text.querySelector('img')).toBeNull();
    expect(text.querySelector('.attachment-icon svg')?.getAttribute('class')).toContain('file-text');
    expect(pdf.querySelector('.attachment-icon svg')?.getAttribute('class')).toContain('paperclip');
    expect(pdf.querySelector('.attachment-size')?.textContent).toBe('1.3 KB');
  });

  it('keeps two files of the same name apart and removes only the one pressed', () => {
    const onRemove = vi.fn();
    render(<AttachmentList attachments={[staged('0_5', 'notes.txt', 'text'), staged('0_5-1', 'notes.txt', 'text')]} onRemove={onRemove} />);
    const removes = screen.getAllByRole('button', { name: 'Remove notes.txt' });
    expect(removes).toHaveLength(2);
    fireEvent.click(removes[1]);
    expect(onRemove.mock.calls).toEqual([['0_5-1']]);
  });

  it('disables removal while a reply is in progress', () => {
    render(<AttachmentList attachments={[staged('0_5', 'a.txt', 'text')]} onRemove={() => {}} disabled />);
    expect((screen.getByRole('button', { name: 'Remove a.txt' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('attach button shows its label only when asked', () => {
    const { rerender } = render(<AttachButton onClick={() => {}} />);
    expect(screen.getByRole('button', { name: 'Attach pictures or files' }).textContent).toBe('');
    rerender(<AttachButton onClick={() => {}} showLabel />);
    expect(screen.getByRole('button', { name: 'Attach pictures or files' }).textContent).toBe('Attach');
  });
});
