// The X side of the chat view benchmark (bench/chat_view_bench.mjs): it writes a chat store
// before a start, and times XTest keys and clicks until the screen's pixels change, so that no
// figure goes through the page or the driver.
//   screen_probe store DATA_HOME CHATS MESSAGES   writes CHATS chats of MESSAGES messages
//   screen_probe serve TITLE                      then reads one command a line from stdin:
//     where                  -> "x y w h" of the window's client area on the screen
//     type X Y W H N         -> N letters typed one by one: ms from each press to the first
//                               change of the rectangle (window coordinates)
//     click CX CY X Y W H MS -> a click at (CX, CY), then ms until the rectangle's pixels
//                               settled for good, watched for MS ms
//     presses                -> the epoch ms of each press of the last "type"
//     changes MS             -> every change of the client area's pixels for MS ms: its ms
//                               and bounding box [x0, y0, x1, y1] (window coordinates)
// Each answer is one line of JSON.
#include <X11/keysym.h>

#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "chats/chat_history.hpp"
#include "config/app_config.hpp"
#include "desktop_probe.hpp"

namespace {

namespace ch = wrenly::chat_history;
namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_between;
using namespace std::chrono_literals;

// Alternating turns of a few sentences, some answers with a command and its output.
std::vector<ch::StoredChatMessage> messages(int chat, int count) {
  std::vector<ch::StoredChatMessage> out;
  for (int i = 0; i < count; ++i) {
    ch::StoredChatMessage m;
    m.role = i % 2 ? "assistant" : "user";
    std::string text = fmt::format("Message {} of chat {}. ", i, chat);
    // Each chat its own rhythm of lengths, so that two chats never look alike on the screen.
    const int sentences = i % 2 ? 2 + (i / 2 + chat * 3) % 7 : 1 + (i / 2 + chat) % 3;
    for (int k = 0; k < sentences; ++k) text += "Here is a sentence about files, folders and the shell. ";
    m.text = std::move(text);
    if (i % 10 == 1) {
      m.command_executed = "ls -la ~/projects";
      ch::StoredCommandResult r;
      r.success = true;
      r.stdout_text = "total 8\ndrwxr-xr-x 2 user user 4096 .\ndrwxr-xr-x 9 user user 4096 ..\n";
      r.status_code = 0;
      r.state = "completed";
      m.command_result = std::move(r);
    }
    out.push_back(std::move(m));
  }
  return out;
}

int write_store(const fs::path& data_home, int chats, int count) {
  ch::ChatStore store;
  for (int i = 0; i < chats; ++i) {
    ch::ChatSession s;
    s.id = fmt::format("chat-{}", 1700000000 + i);
    s.created_at = s.updated_at = 1700000000 + static_cast<std::uint64_t>(i);
    s.messages = messages(i, count);
    s.title = fmt::format("Long chat {}", i + 1);
    store.sessions.push_back(std::move(s));
  }
  store.active_id = store.sessions.back().id;
  auto saved = ch::save_store(data_home / std::string(wrenly::config::kIdentifier) / "wrenly" / "chats", store);
  if (!saved) {
    std::fprintf(stderr, "could not write the store: %s\n", saved.error().message.c_str());
    return 1;
  }
  return 0;
}

::Window find_by_title(Display* d, const std::string& title) {
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  for (int i = 0; i < 200; ++i) {
    if (::Window w = bench::find_titled(d, DefaultRootWindow(d), title, 2)) return w;
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

std::string json_list(const std::vector<double>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) out += (i ? "," : "") + fmt::format("{:.3f}", xs[i]);
  return out + "]";
}

int serve(const std::string& title) {
  auto desktop = bench::open_desktop();
  if (!desktop) return 1;
  Display* d = desktop->display;
  auto& keys = desktop->keys;
  ::Window w = find_by_title(d, title);
  if (!w) {
    std::fprintf(stderr, "no window titled %s\n", title.c_str());
    return 1;
  }
  auto on_screen = [&](int x, int y, int width, int height) {
    auto c = bench::client_rect(d, w).value_or(bench::Rect{});
    return bench::Rect{c.x + x, c.y + y, width, height};
  };
  std::vector<double> presses;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "where") {
      auto c = bench::client_rect(d, w).value_or(bench::Rect{});
      std::printf("[%d,%d,%d,%d]\n", c.x, c.y, c.w, c.h);
    } else if (cmd == "type") {
      int x = 0, y = 0, width = 0, height = 0, n = 0;
      in >> x >> y >> width >> height >> n;
      const auto r = on_screen(x, y, width, height);
      std::vector<double> ms;
      presses.clear();
      for (int i = 0; i < n; ++i) {
        const KeySym letter = XK_a + i % 26;
        auto before = bench::grab_screen(d, r);
        auto t0 = Clock::now();
        presses.push_back(std::chrono::duration<double, std::milli>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
        keys.chord({letter}, true);
        double at = -1;
        while (Clock::now() - t0 < 1s) {
          if (bench::grab_screen(d, r) != before) {
            at = ms_between(t0, Clock::now());
            break;
          }
        }
        keys.chord({letter}, false);
        ms.push_back(at);
        // Let the frame settle, at an uneven pace, before the next key.
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + (i * 37) % 50));
      }
      std::printf("%s\n", json_list(ms).c_str());
    } else if (cmd == "changes") {
      int watch = 0;
      in >> watch;
      const auto client = bench::client_rect(d, w).value_or(bench::Rect{});
      const auto r = on_screen(0, 0, client.w, client.h);
      auto t0 = Clock::now();
      auto last = bench::grab_screen(d, r);
      std::string out = "[";
      while (Clock::now() - t0 < std::chrono::milliseconds(watch)) {
        auto now = bench::grab_screen(d, r);
        if (now.size() == last.size() && now != last) {
          int x0 = r.w, y0 = r.h, x1 = -1, y1 = -1;
          for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x)
              if (now[y * r.w + x] != last[y * r.w + x]) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
              }
          out += fmt::format("{}[{:.0f},{},{},{},{}]", out.size() > 1 ? "," : "", ms_between(t0, Clock::now()), x0, y0, x1, y1);
        }
        last = std::move(now);
        std::this_thread::sleep_for(5ms);
      }
      std::printf("%s]\n", out.c_str());
    } else if (cmd == "presses") {
      std::printf("%s\n", json_list(presses).c_str());
    } else if (cmd == "click") {
      int cx = 0, cy = 0, x = 0, y = 0, width = 0, height = 0, watch = 0;
      in >> cx >> cy >> x >> y >> width >> height >> watch;
      const auto r = on_screen(x, y, width, height);
      const auto point = on_screen(cx, cy, 0, 0);
      keys.move_to(point.x, point.y);
      std::this_thread::sleep_for(50ms);
      auto t0 = Clock::now();
      keys.click(point.x, point.y);
      double at = bench::settled_at(d, r, t0, t0 + std::chrono::milliseconds(watch));
      std::printf("%.3f\n", at);
    } else {
      std::printf("null\n");
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "store") == 0)
    return write_store(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 3 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2]);
  std::fprintf(stderr, "usage: screen_probe store DATA_HOME CHATS MESSAGES | serve TITLE\n");
  return 2;
}
