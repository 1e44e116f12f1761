/*
 * Keeps a map from view to event to a set of listener ids, and answers who listens from the
 * presence of an event key alone. That works because remove drops an event's entry along with its
 * last id. One mutex covers the whole table, and each method holds it from start to end.
 */
#include "host/listeners.hpp"

namespace wrenly::host {

void ListenerTable::add(std::string_view view, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto table = by_view_.find(view);
  if (table == by_view_.end()) table = by_view_.emplace(std::string(view), decltype(table->second){}).first;
  auto ids = table->second.find(event);
  if (ids == table->second.end()) ids = table->second.emplace(std::string(event), std::set<std::uint64_t>{}).first;
  // The ids form a set, so adding the same id twice counts once and a single remove ends it.
  ids->second.insert(id);
}

void ListenerTable::remove(std::string_view view, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto table = by_view_.find(view);
  if (table == by_view_.end()) return;
  auto ids = table->second.find(event);
  if (ids == table->second.end()) return;
  ids->second.erase(id);
  if (ids->second.empty()) table->second.erase(ids);
}

void ListenerTable::clear(std::string_view view) {
  std::lock_guard lock(mutex_);
  if (auto table = by_view_.find(view); table != by_view_.end()) by_view_.erase(table);
}

std::vector<std::string> ListenerTable::views_listening(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [view, table] : by_view_)
    if (table.find(event) != table.end()) out.push_back(view);
  return out;
}

bool ListenerTable::anyone_listens(std::string_view event) const {
  std::lock_guard lock(mutex_);
  for (const auto& [view, table] : by_view_)
    if (table.find(event) != table.end()) return true;
  return false;
}

}  // namespace wrenly::host
