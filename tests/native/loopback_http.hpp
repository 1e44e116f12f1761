#pragma once
// A loopback HTTP server for the model clients' tests: records every request (method, path,
// headers, raw body) and answers with a scripted reply, which may be late, cut short or stall
// in the middle of its body. Also a port with nobody listening.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The system library is built with these; its class layouts depend on them.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

namespace wrenly::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  int remote_port = 0;  // the same for requests that came over one connection
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before the status line
  // Announce the whole body but send only this many bytes, then (after `stall`) drop the line.
  std::optional<std::size_t> cut_after{};
  std::chrono::milliseconds stall{0};
};

class LoopbackServer {
public:
  // Without `keep_alive` every reply closes its connection. With it, a connection the client
  // keeps holds a server thread, and stopping waits for its idle limit (one second).
  explicit LoopbackServer(bool keep_alive = false) {
    if (keep_alive)
      server_.set_keep_alive_timeout(1);
    else
      server_.set_keep_alive_max_count(1);
    server_.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server: bind failed");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be missed and leave the loop waiting forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    release_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // The headers a JSON POST of `body_size` bytes to this server arrives with, plus
  // "authorization: Bearer <bearer>" when a bearer token is given.
  std::map<std::string, std::string> json_post_headers(std::size_t body_size,
                                                       std::optional<std::string> bearer = {}) const {
    std::map<std::string, std::string> headers{
        {"accept", "*/*"},
        {"content-length", std::to_string(body_size)},
        {"content-type", "application/json"},
        {"host", "127.0.0.1:" + std::to_string(port_)},
    };
    if (bearer) headers["authorization"] = "Bearer " + *bearer;
    return headers;
  }

  void reply(ScriptedReply r) {
    std::lock_guard lock(mutex_);
    script_ = [r = std::move(r)](const RecordedRequest&) { return r; };
  }
  void reply_with(std::function<ScriptedReply(const RecordedRequest&)> fn) {
    std::lock_guard lock(mutex_);
    script_ = std::move(fn);
  }
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

private:
  // Waits up to `d`, or less when the server is going away.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    release_.wait_for(lock, d, [this] { return released_; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.body = req.body;
    rec.remote_port = req.remote_port;
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // The library adds the peer and local addresses as pseudo headers.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
      rec.headers[lower] = value;
    }
    std::function<ScriptedReply(const RecordedRequest&)> script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(rec);
      script = script_;
    }
    ScriptedReply r = script ? script(rec) : ScriptedReply{};
    if (r.delay.count() > 0) pause(r.delay);
    res.status = r.status;
    if (!r.cut_after) {
      res.set_content(r.body, r.content_type.c_str());
      return;
    }
    const std::size_t cut = std::min(*r.cut_after, r.body.size());
    res.set_content_provider(r.body.size(), r.content_type.c_str(),
                             [this, body = r.body, cut, stall = r.stall](std::size_t offset, std::size_t,
                                                                         httplib::DataSink& sink) {
                               if (offset < cut) {
                                 sink.write(body.data() + offset, cut - offset);
                                 return true;
                               }
                               if (stall.count() > 0) pause(stall);
                               return false;  // the line is dropped before the rest of the body
                             });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable release_;
  bool released_ = false;
  std::function<ScriptedReply(const RecordedRequest&)> script_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port that refuses connections: bound once, then closed.
inline int refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace wrenly::testing
