#pragma once
// Managed state: one instance per type, owned by the application for the whole
// life of the process and reached by type from any command, hook or thread.
// Registration happens before the application runs; lookups never change the map.
#include <cassert>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace fw {

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    auto key = std::type_index(typeid(T));
    if (items_.count(key)) throw std::logic_error(std::string("state managed twice: ") + typeid(T).name());
    items_.emplace(key, std::static_pointer_cast<void>(std::move(value)));
    order_.push_back(key);
  }

  template <class T>
  T& get() const {
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

  template <class T>
  T* try_get() const {
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  const std::vector<std::type_index>& order() const { return order_; }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
  std::vector<std::type_index> order_;
};

}  // namespace fw
