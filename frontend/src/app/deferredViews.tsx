import { useEffect } from 'react';
import { deferredView, whenIdle } from './deferredView';
import { preloadTerminalView } from '../shell/DeferredTerminalView';
import type { AboutDialogProps } from './AboutDialog';
import type { OnboardingWizardProps } from '../onboarding/OnboardingWizard';
import type { SettingsPaneProps } from '../settings/SettingsPane';

// Views the chat view does not show at start: each loads on first use, and all are fetched
// once the chat view is up so that opening one later is immediate.
const settings = deferredView<SettingsPaneProps>(() => import('../settings/SettingsPane').then((m) => m.SettingsPane));
const onboarding = deferredView<OnboardingWizardProps>(() =>
  import('../onboarding/OnboardingWizard').then((m) => m.OnboardingWizard),
);
const knowledge = deferredView<Record<string, never>>(() =>
  import('../knowledge/KnowledgePanel').then((m) => m.KnowledgePanel),
);
const about = deferredView<AboutDialogProps>(() => import('./AboutDialog').then((m) => m.AboutDialog));

// Mounted, closed, together with the chat view: its mount is the cue to fetch the rest.
export function SettingsPane(props: SettingsPaneProps) {
  useEffect(preloadDeferredViews, []);
  return <settings.View {...props} />;
}
export const OnboardingWizard = onboarding.View;
export const KnowledgePanel = knowledge.View;
export const AboutDialog = about.View;

const preloads = [settings.preload, onboarding.preload, knowledge.preload, about.preload, preloadTerminalView];

let scheduled = false;
/** Fetches every deferred view's module when the page is next idle; once per page. */
export function preloadDeferredViews(): void {
  if (scheduled) return;
  scheduled = true;
  whenIdle(() => {
    for (const preload of preloads) {
      preload().catch((err: unknown) => console.error('Could not preload a view:', err));
    }
  });
}
