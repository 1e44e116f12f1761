/*
 * Sends JSON bodies by POST through libcurl and turns the outcome into a Response or a Failure
 * with a readable text. A request has its URL and key checked, takes a handle from the pool in
 * Impl, collects the reply in a Transfer on its own stack, and returns the handle without pointers
 * to that request. The mutex in Impl guards the idle handles alone, so transfers can run side by
 * side. An HTTP error status such as 500 is still a Response; a Failure means no complete reply
 * was obtained.
 */
#include "support/http.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace wrenly::support::http {

namespace {

// Without this, the first curl_easy_init would run the global set-up itself, which is not
// thread-safe on every libcurl build. Threads that create clients together wait here for the
// single set-up.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  std::string body;
  // Code of the latest status line, possibly an interim 1xx; 0 until one arrives or when its code
  // is unreadable.
  long last_status = 0;
  bool headers_done = false;  // a final (non-1xx) status and its header block arrived
  bool too_large = false;
};

// Checks the size before appending: a body of exactly 67,108,864 bytes passes, and one byte more
// stops the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > kMaxBodyBytes) {
    t->too_large = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  return n;
}

// Called once per header line, status lines and closing blank lines included. One transfer can
// bring several header blocks, such as 100 and then 200, so a new status line clears headers_done.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    long code = 0;
    if (space != std::string_view::npos) {
      // `HTTP/1.1 404 Not Found` and `HTTP/2 404` both give 404 here.
      auto digits = line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), code);
    }
    t->last_status = code;
    t->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    if (t->last_status >= 200) t->headers_done = true;
  }
  return n;
}

// Only absolute http and https URLs are sent; a text without a scheme is not guessed at.
std::expected<void, std::string> check_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::unexpected(std::string("out of memory while parsing the URL"));
  std::expected<void, std::string> result;
  // Flags 0 leaves scheme guessing off, so `example.com/v1` already fails at this call.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    result = std::unexpected(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  } else {
    char* scheme = nullptr;
    rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    if (rc != CURLUE_OK || !scheme) {
      result = std::unexpected(std::string("invalid URL: no scheme"));
    } else if (strcasecmp(scheme, "http") != 0 && strcasecmp(scheme, "https") != 0) {
      result = std::unexpected(fmt::format("invalid URL: the scheme `{}` is not http or https", scheme));
    }
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  return result;
}

// Tab is allowed in a header value; every other control character would break the header.
bool has_control_char(std::string_view text) {
  // With a signed char, UTF-8 bytes from 0x80 up would be negative and count as below 0x20. A line
  // feed in the key would end its header and start another.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

// Header lists may hold the bearer key: wipe them before they are freed.
void free_headers(curl_slist* list) {
  // explicit_bzero is used because a plain memset just before a free may be optimised away.
  for (curl_slist* node = list; node; node = node->next)
    if (node->data) explicit_bzero(node->data, std::strlen(node->data));
  curl_slist_free_all(list);
}

}  // namespace

// Enough for the few model requests that can be in flight at once; more are closed after use.
constexpr std::size_t kMaxIdleHandles = 4;

// A handle is either in `idle` or held by one running request, because libcurl forbids using one
// handle from two threads at once.
struct Client::Impl {
  std::mutex mutex;
  std::vector<CURL*> idle;
  long timeout_ms = 0;

  // Takes no lock: requests must have ended before this runs, since a running one still has to
  // give its handle back.
  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  // The limit bounds what is kept, not how many requests run: if six finish with the pool empty,
  // four handles stay and two are closed with their connections, outside the lock.
  void give_back(CURL* h) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

// Defined here because destroying the unique_ptr needs the complete Impl. A moved-from client has
// a null impl_ and must not send requests.
Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// Making one handle up front reports a libcurl failure here rather than at the first request,
// which then uses that handle. To libcurl, a total of 0 ms means no time limit.
std::expected<Client, std::string> Client::create(std::chrono::milliseconds total) {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  CURL* first = curl_easy_init();
  if (!first) return std::unexpected(std::string("libcurl could not create a transfer handle"));
  impl->idle.push_back(first);
  impl->timeout_ms = static_cast<long>(total.count());
  return Client(std::move(impl));
}

std::expected<Response, Failure> Client::post_json(std::string_view url, std::string_view body,
                                                   std::string_view bearer) const {
  return post_json(url, body, bearer, std::chrono::milliseconds(impl_->timeout_ms));
}

std::expected<Response, Failure> Client::post_json(std::string_view url, std::string_view body,
                                                   std::string_view bearer, std::chrono::milliseconds total) const {
  using Stage = Failure::Stage;
  const std::string url_text(url);
  // Both checks precede take(), so these early returns have no handle to give back.
  if (auto ok = check_url(url_text); !ok) return std::unexpected(Failure{Stage::Send, ok.error()});
  if (has_control_char(bearer))
    return std::unexpected(
        Failure{Stage::Send, "the API key holds a control character and cannot be sent in a header"});

  CURL* h = impl_->take();
  if (!h) return std::unexpected(Failure{Stage::Send, "libcurl could not create a transfer handle"});
  // Options go back to their defaults; the handle's open connections stay for reuse.
  curl_easy_reset(h);

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  if (!bearer.empty()) {
    std::string auth = "Authorization: Bearer ";
    auth.append(bearer);
    headers = curl_slist_append(headers, auth.c_str());
    // The list holds its own copy of the text, so this one can be wiped now; free_headers wipes
    // the other.
    explicit_bzero(auth.data(), auth.size());
  }
  if (!headers) {
    impl_->give_back(h);
    return std::unexpected(Failure{Stage::Send, "out of memory while building the request"});
  }

  Transfer transfer;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as a 3xx Response, so the key and body are not sent on to another
  // address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Verbose output would print the request headers, the bearer key among them.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so the view must stay valid until the transfer ends. Its size
  // is passed separately because a view need not end in a NUL and may contain one.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // Read before give_back, after which another thread may take and reset the handle.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of the request may outlive the call in the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // errbuf and transfer end with this call, while the handle may live on in the pool.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  free_headers(headers);
  impl_->give_back(h);

  if (rc != CURLE_OK) {
    // The size limit is tested first because libcurl would report it as a mere write failure.
    // errbuf can be empty, hence the generic text as a last resort.
    std::string text;
    if (transfer.too_large)
      text = fmt::format("the response body is larger than {} bytes", kMaxBodyBytes);
    else if (errbuf[0] != '\0')
      text = errbuf;
    else
      text = curl_easy_strerror(rc);
    // A timeout while waiting for the headers gives Send; one halfway through the body gives Read,
    // as does an oversized body.
    return std::unexpected(Failure{transfer.headers_done ? Stage::Read : Stage::Send, std::move(text)});
  }
  return Response{status, std::move(transfer.body)};
}

// Reason phrases as RFC 9110 and its companions name them.
std::string status_with_reason(long status) {
  // Stays null for a code not listed below, so 299 gives just `299`. The number alone decides,
  // since HTTP/2 replies carry no phrase.
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Content Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Content"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 425: phrase = "Too Early"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  return phrase ? fmt::format("{} {}", status, phrase) : fmt::format("{}", status);
}

}  // namespace wrenly::support::http
