#pragma once
// Which page listens to which event: the table behind the event built-ins. Safe to use from
// any thread, so an event nobody listens to is dropped before it is built.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::host {

class ListenerTable {
public:
  void add(std::string_view view, std::string_view event, std::uint64_t id);
  void remove(std::string_view view, std::string_view event, std::uint64_t id);
  // A new document in the view: its old listeners are gone.
  void clear(std::string_view view);
  // The views with at least one listener of the event.
  std::vector<std::string> views_listening(std::string_view event) const;
  bool anyone_listens(std::string_view event) const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>> by_view_;
};

}  // namespace wrenly::host
