// A hidden page's animation clock stands still, so the fades and slides of whatever appeared
// while the panel was hidden (the onboarding dialog, the welcome text) would all play on the
// first show, each frame painted in software. Nobody saw those appearances: when the page
// shows, every animation with an end is finished at once and the panel paints settled. Endless
// ones (spinners, pulses) carry on.

export function finishAnimationsOnShow(doc: Document = document): () => void {
  const onVisibility = () => {
    if (doc.hidden || typeof doc.getAnimations !== 'function') return;
    for (const animation of doc.getAnimations()) {
      const end = animation.effect?.getComputedTiming().endTime;
      if (typeof end === 'number' && Number.isFinite(end)) animation.finish();
    }
  };
  doc.addEventListener('visibilitychange', onVisibility);
  return () => doc.removeEventListener('visibilitychange', onVisibility);
}
