/*
 * Carries calls from page script to the native side, and answers and events back. The Bridge
 * constructor draws a random seal, attach puts it into the injected wrapper script, and on_message
 * takes only messages that begin with it, strips it, parses the rest and hands the call to the
 * route. The route settles the call through a Responder, which can happen after on_message has
 * returned. deliver_event runs the other way and uses no Bridge state.
 */
#include "host/gtk_bridge.hpp"

#include <cstdio>
#include <cstdlib>

#include "host/gtk_schemes.hpp"
#include "host/main_thread.hpp"
#include "host/page_scripts.hpp"
#include "support/crypto.hpp"

namespace wrenly::host {
namespace {

constexpr const char* kBridgeName = "wrenly";

// Settles a call by returning the envelope {"ok":…,"v"|"e":…} as text: a structured reply would
// cross to the web process without its key order.
Responder reply_responder(JSCContext* js, WebKitScriptMessageReply* reply) {
  // Both references keep the context and the reply alive past the signal handler, since the answer
  // may come later. The posted closure drops them once the reply is sent.
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  return Responder([js, reply](bool ok, nlohmann::ordered_json v) {
    nlohmann::ordered_json envelope;
    envelope["ok"] = ok;
    envelope[ok ? "v" : "e"] = std::move(v);
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw here
    // and leave the call unsettled.
    std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The text is built on the settling thread, but the script value and the reply are touched on
    // the main thread alone.
    main_thread::post([js, reply, text = std::move(text)] {
      JSCValue* result = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
}

}  // namespace

Bridge::Bridge(std::function<WebKitWebView*()> main_view, Route route)
    : main_view_(std::move(main_view)), route_(std::move(route)) {
  auto bytes = support::crypto::random_bytes(16);
  if (!bytes) {
    // Without a seal no frame could be told apart from the page.
    std::fprintf(stderr, "no random source for the page bridge: %s\n", bytes.error().c_str());
    std::abort();
  }
  // 16 random bytes become 32 hex digits, the prefix that on_message compares and cuts off.
  seal_ = support::crypto::hex_lower(*bytes);
}

void Bridge::attach(WebKitUserContentManager* content) {
  // The signal detail must equal the registered handler name. Connecting before registering leaves
  // no moment in which a message could arrive with nobody listening.
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);
  const std::string bridge_source = scripts::sealed_bridge(seal_);
  WebKitUserScript* bridge_script =
      webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge_script);
  webkit_user_script_unref(bridge_script);
  WebKitUserScript* link_script = webkit_user_script_new(scripts::kLinkHandler, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, link_script);
  webkit_user_script_unref(link_script);
}

gboolean Bridge::on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer p) {
  auto* self = static_cast<Bridge*>(p);
  WebKitWebView* view = self->main_view_();
  if (!view || webkit_web_view_get_user_content_manager(view) != content) return TRUE;
  // Only the main window's own page is answered, and only through its top frame's sealed
  // wrapper; anything else gets no envelope.
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  // The origin ends in a slash, so a host that merely starts with "localhost" does not match.
  if (!uri || !std::string_view(uri).starts_with(kAppOrigin) || !jsc_value_is_string(value)) return TRUE;
  char* text = jsc_value_to_string(value);
  if (!text) return TRUE;
  std::string_view message(text);
  if (!message.starts_with(self->seal_)) {
    g_free(text);
    return TRUE;
  }
  message.remove_prefix(self->seal_.size());

  Responder responder = reply_responder(jsc_value_get_context(value), reply);
  // Nothing may throw out of a WebKit signal: a failure rejects this call and the loop goes on.
  try {
    // The message is a view into text, so text is freed only after parsing. Setting it to null
    // then makes the g_free at the end harmless, while a throw from the parser still reaches that
    // g_free with the buffer intact.
    auto call = parse_page_call(message);
    g_free(text);
    text = nullptr;
    if (!call) {
      responder.reject(call.error());
      return TRUE;
    }
    self->route_(view, std::move(*call), responder);
  } catch (const std::exception& e) {
    responder.reject(std::string("The call failed unexpectedly: ") + e.what());
  } catch (...) {
    responder.reject("The call failed unexpectedly.");
  }
  g_free(text);
  return TRUE;
}

void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload_text) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "n", "s", name.c_str());
  g_variant_dict_insert(&dict, "p", "s", payload_text.c_str());
  // The entries n and p become arguments of the script function, so their names must match those
  // the script uses. The dictionary's variant is floating and the call takes it over; no callback
  // is given, so the outcome is not observed.
  webkit_web_view_call_async_javascript_function(view, scripts::kDeliverEvent, -1, g_variant_dict_end(&dict), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace wrenly::host
