#pragma once
// Scripts the shell puts into its pages.
#include <string>
#include <string_view>

namespace wrenly::host::scripts {

// Runs first in the top frame only. It puts a wrapper in front of the bridge that marks each
// message with this run's seal and sends it as one JSON text; the native side answers only
// sealed messages. Subframes keep WebKit's bare handler, whose messages carry no seal, and a
// sandboxed or cross-origin frame cannot reach the top frame's wrapper.
inline std::string sealed_bridge(std::string_view seal) {
  return std::string(R"JS(((seal) => {
  const raw = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wrenly;
  if (!raw) return;
  const post = raw.postMessage.bind(raw);
  const stringify = JSON.stringify;
  const bridge = {
    postMessage: (message) => post(seal + (typeof message === 'string' ? message : stringify(message))),
  };
  const namespace = window.webkit;
  Object.defineProperty(namespace, 'messageHandlers', { value: Object.freeze({ wrenly: bridge }), enumerable: true });
  // WebKit makes the window.webkit object on demand and may collect it, and the wrapper with it;
  // held from the window, it lives as long as the page.
  Object.defineProperty(window, Symbol('wrenly bridge'), { value: namespace });
})(')JS") + std::string(seal) + "');";
}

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
