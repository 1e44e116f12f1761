import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import { deferredView } from './deferredView';

function Greeting({ name }: { name: string }) {
  return <p>Hello {name}</p>;
}

describe('deferred view', () => {
  it('shows the fallback until the module arrives, loading it once for a preload and the render', async () => {
    const load = vi.fn(() => Promise.resolve(Greeting));
    const { View, preload } = deferredView(load, ({ name }) => <p>waiting for {name}</p>);
    void preload();
    render(<View name="Ada" />);
    expect(screen.getByText('waiting for Ada')).toBeTruthy();
    expect(await screen.findByText('Hello Ada')).toBeTruthy();
    await preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('fetches again after a failed preload', async () => {
    const load = vi.fn<() => Promise<typeof Greeting>>().mockRejectedValueOnce(new Error('offline')).mockResolvedValue(Greeting);
    const { View, preload } = deferredView(load);
    await expect(preload()).rejects.toThrow('offline');
    render(<View name="Grace" />);
    expect(await screen.findByText('Hello Grace')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
