/*
 * Serves the page's own files from memory and permitted local files from disk through two custom
 * URI schemes. install registers both handlers with this object as user data. The app handler
 * looks a path up in the asset table and sends it with the security policy computed once in the
 * constructor. The asset handler also depends on set_main_view: it compares the requesting view,
 * asks the scope about the decoded path, and streams the file from a descriptor it has checked
 * again after opening.
 */
#include "host/gtk_schemes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gio/gunixinputstream.h>

#include "host/page_policy.hpp"

namespace wrenly::host {
namespace {

// The path part of a URI, still percent-encoded.
std::string raw_path_of(const char* uri) {
  // The path stays encoded, so that decoding happens once, later on. Decoding here as well would
  // turn "%2525" into "%" instead of "%25".
  GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH), nullptr);
  if (!parsed) return "/";
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return path;
}

}  // namespace

PageSchemes::PageSchemes(AssetTable assets, AssetScope scope)
    : assets_(assets), scope_(std::move(scope)), policy_(content_security_policy(assets)) {}

// Marking both schemes secure keeps WebKit from treating their content as insecure. Only the app
// scheme is also enabled for CORS requests.
void PageSchemes::install(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_web_context_register_uri_scheme(context, kAppScheme, &PageSchemes::on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, &PageSchemes::on_asset_scheme, this, nullptr);
}

void PageSchemes::on_app_scheme(WebKitURISchemeRequest* request, gpointer p) {
  auto* self = static_cast<PageSchemes*>(p);
  std::string path = raw_path_of(webkit_uri_scheme_request_get_uri(request));
  auto asset = resolve_asset(path, self->assets_);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes move to the heap and the GBytes deletes them with its last reference, so the stream
  // can go on reading after this function returns. The mime text stays in asset and is still used
  // below.
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer v) { delete static_cast<std::vector<std::uint8_t>*>(v); },
                                            bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", self->policy_.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void PageSchemes::on_asset_scheme(WebKitURISchemeRequest* request, gpointer p) {
  auto* self = static_cast<PageSchemes*>(p);
  auto refuse = [&] {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // Comes first, so that other views get the same refusal whether or not the file exists.
  if (webkit_uri_scheme_request_get_web_view(request) != self->main_view_) return refuse();
  std::string raw = raw_path_of(webkit_uri_scheme_request_get_uri(request));
  // Removes only the slash that separates host and path: "/%2Fhome%2Fa.png" becomes
  // "%2Fhome%2Fa.png" and then decodes to "/home/a.png".
  if (!raw.empty() && raw.front() == '/') raw.erase(0, 1);
  char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  // Null means a malformed escape or an encoded NUL byte.
  if (!decoded) return refuse();
  std::string path = decoded;
  g_free(decoded);
  auto allowed = self->scope_.allow(path);
  if (!allowed) return refuse();
  // Open what was checked: the descriptor must still name the canonical path.
  int fd = open(allowed->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse();
  struct stat st {};
  std::error_code ec;
  // O_NOFOLLOW guards only the last path component. The link under /proc/self/fd names the file
  // really opened, so a parent folder swapped after the scope check shows up as a different path.
  // O_NONBLOCK above keeps a FIFO from hanging the open until the regular-file test refuses it.
  auto opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ec || opened != *allowed) {
    close(fd);
    return refuse();
  }
  // TRUE makes the stream close the descriptor, so nothing below may close it.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  gboolean uncertain = FALSE;
  // With no data passed in, the type is guessed from the file name alone.
  gchar* type = g_content_type_guess(allowed->c_str(), nullptr, 0, &uncertain);
  gchar* mime = g_content_type_get_mime_type(type);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, st.st_size);
  webkit_uri_scheme_response_set_content_type(response, mime ? mime : "application/octet-stream");
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_free(mime);
  g_free(type);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace wrenly::host
