#pragma once
// A minimal HTTP client on libcurl for the model APIs: POSTs of a JSON body, a total time limit
// per request, the system certificate store, http and https only. Returns the status and the raw
// body. Never logs headers, so a bearer key stays out of every log and error text.
//
// A client keeps its connections between requests (HTTP keep-alive, TLS sessions), so an agent
// loop pays the TCP and TLS handshakes once rather than every turn; llm_turn_bench measures it.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace wrenly::support::http {

struct Response {
  long status = 0;
  std::string body;  // raw bytes as received
};

struct Failure {
  enum class Stage {
    Send,  // no response: bad URL, refused connection, TLS failure, time limit before the headers
    Read,  // the status and headers arrived, then the body could not be read
  };
  Stage stage = Stage::Send;
  std::string text;
};

// Safe to share between threads: each request takes a transfer handle of its own from the
// client's idle ones (or makes one) and gives it back, with its open connections, afterwards.
class Client {
public:
  // A client whose requests must each finish, connection to last body byte, within `total`
  // unless the call names its own limit. The error text says why libcurl could not make one.
  static std::expected<Client, std::string> create(std::chrono::milliseconds total);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // POST `body` with the JSON content type and, when `bearer` is not empty, an
  // "Authorization: Bearer" header. No other header of our own is sent.
  std::expected<Response, Failure> post_json(std::string_view url, std::string_view body,
                                             std::string_view bearer = {}) const;
  std::expected<Response, Failure> post_json(std::string_view url, std::string_view body, std::string_view bearer,
                                             std::chrono::milliseconds total) const;

private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The largest body a reply may have; a longer one is a read failure.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;

// The status code and its standard reason phrase ("404 Not Found"); the bare number for a code
// without one.
std::string status_with_reason(long status);

}  // namespace wrenly::support::http
