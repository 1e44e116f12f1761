#include "host/gtk_bridge.hpp"

#include "host/gtk_schemes.hpp"
#include "host/main_thread.hpp"
#include "host/page_scripts.hpp"

namespace wrenly::host {
namespace {

constexpr const char* kBridgeName = "wrenly";

// Settles a call by returning the envelope {"ok":…,"v"|"e":…} as text: a structured reply would
// cross to the web process without its key order.
Responder reply_responder(JSCContext* js, WebKitScriptMessageReply* reply) {
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  return Responder([js, reply](bool ok, nlohmann::ordered_json v) {
    nlohmann::ordered_json envelope;
    envelope["ok"] = ok;
    envelope[ok ? "v" : "e"] = std::move(v);
    std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

void Bridge::attach(WebKitUserContentManager* content) {
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);
  WebKitUserScript* link_script = webkit_user_script_new(scripts::kLinkHandler, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, link_script);
  webkit_user_script_unref(link_script);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
  auto* self = static_cast<Bridge*>(p);
  WebKitWebView* view = self->main_view_();
  // Only the main window's own page is answered; anything else gets no envelope.
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !std::string_view(uri).starts_with(kAppOrigin)) return TRUE;

  Responder responder = reply_responder(jsc_value_get_context(value), reply);
  // Nothing may throw out of a WebKit signal: a failure rejects this call and the loop goes on.
  try {
    char* json_text = jsc_value_to_json(value, 0);
    auto call = json_text ? parse_page_call(json_text) : std::unexpected(std::string(kInvalidMessageText));
    g_free(json_text);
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
  return TRUE;
}

void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload_text) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "n", "s", name.c_str());
  g_variant_dict_insert(&dict, "p", "s", payload_text.c_str());
  webkit_web_view_call_async_javascript_function(view, scripts::kDeliverEvent, -1, g_variant_dict_end(&dict), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace wrenly::host
