#pragma once
// Scripts the shell puts into its pages.

namespace wrenly::host::scripts {

// Sends qualifying link clicks to the opener: a left click without Meta or Alt, on a link whose
// target is "_blank" or with Ctrl or Shift held, with an http, https, mailto or tel address.
// Registered in the bubble phase on window, so clicks the page already cancelled are left alone.
inline constexpr const char* kLinkHandler = R"JS((() => {
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const el = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!el) return;
    if (!(el.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(el.href, document.baseURI); } catch { return; }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wrenly;
    if (bridge) bridge.postMessage({ cmd: 'plugin:opener|open_url', args: { url: url.href } });
  });
})();)JS";

// Delivers one event to the page's listeners; n is the event name, p its JSON payload text.
inline constexpr const char* kDeliverEvent =
    "if (typeof window.__wrenlyEvent === 'function') window.__wrenlyEvent(n, JSON.parse(p));";

}  // namespace wrenly::host::scripts
