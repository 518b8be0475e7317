/*
 * Keeps a listen count per window and event, beside a set of windows that receive everything;
 * queries combine the two.
 */
#include "framework/event_bus.h"

namespace fw {

void EventBus::listen(const std::string& window, const std::string& event) { ++by_window_[window][event]; }

void EventBus::unlisten(const std::string& window, const std::string& event) {
  auto w = by_window_.find(window);
  if (w == by_window_.end()) return;
  auto e = w->second.find(event);
  if (e == w->second.end()) return;
  // Two listens need two unlistens. The entry goes at zero because the queries test only whether
  // it exists, not its count.
  if (--e->second <= 0) w->second.erase(e);
}

void EventBus::listen_all(const std::string& window) { all_.insert(window); }

void EventBus::forget_window(const std::string& window) {
  by_window_.erase(window);
  all_.erase(window);
}

bool EventBus::listens(const std::string& window, const std::string& event) const {
  if (all_.count(window)) return true;
  auto w = by_window_.find(window);
  return w != by_window_.end() && w->second.count(event);
}

std::vector<std::string> EventBus::listeners(const std::string& event) const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& [window, events] : by_window_)
    if (events.count(event) && seen.insert(window).second) out.push_back(window);
  // A window may be in both collections; seen keeps it from being listed, and so served, twice.
  for (const auto& w : all_)
    if (seen.insert(w).second) out.push_back(w);
  return out;
}

}  // namespace fw
