/*
 * Carries either a success value or an error message back to the caller, which tests the result
 * before reading either side.
 */
#pragma once
// A value or the text of a failure, as the user will see it.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantorel {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit, like the one below, so a function can end with `return value;` or `return
  // err(text);`.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Throws std::bad_variant_access on a failed result, and so do `->` and `*`, which go through
  // it.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e.message)) {}
  // Presence decides, not the text: err("") still gives false here.
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Call only on a failed result; after success there is no string to refer to.
  const std::string& error() const { return *e_; }

 private:
  std::optional<std::string> e_;
};

using VoidResult = Result<void>;

}  // namespace vantorel
