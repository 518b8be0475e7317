#pragma once
// Which window listens to which event. Main thread only.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fw {

class EventBus {
 public:
  void listen(const std::string& window, const std::string& event);
  void unlisten(const std::string& window, const std::string& event);
  // The window receives every event (used by the developer tool).
  void listen_all(const std::string& window);
  void forget_window(const std::string& window);
  std::vector<std::string> listeners(const std::string& event) const;
  bool listens(const std::string& window, const std::string& event) const;

 private:
  std::map<std::string, std::map<std::string, int>> by_window_;  // window -> event -> count
  std::set<std::string> all_;
};

}  // namespace fw
