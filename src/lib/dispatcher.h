#pragma once
// Matches a page's command against the command table, decodes its arguments
// in table order and runs it on the main thread (sync) or a worker (async).
// Only commands that a module has bound are handled; the rest answer
// "Command X not found".
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "framework/app.h"
#include "lib/command_table.h"
#include "util/json.h"
#include "util/result.h"

namespace vantorel {

// The decoded arguments of one call. Optional arguments that were absent or
// null are simply missing here.
class Args {
 public:
  bool has(std::string_view key) const { return values_.count(std::string(key)) > 0; }
  const Json& json(std::string_view key) const { return values_.at(std::string(key)); }
  std::string str(std::string_view key) const { return json(key).get<std::string>(); }
  std::optional<std::string> opt_str(std::string_view key) const;
  bool boolean(std::string_view key) const { return json(key).get<bool>(); }
  std::optional<bool> opt_bool(std::string_view key) const;
  std::int64_t integer(std::string_view key) const { return json(key).get<std::int64_t>(); }
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const { return json(key).get<std::uint64_t>(); }
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  double number(std::string_view key) const { return json(key).get<double>(); }
  std::optional<double> opt_number(std::string_view key) const;
  const fw::Channel& channel(std::string_view key) const { return channels_.at(std::string(key)); }

  void set(std::string key, Json value) { values_[std::move(key)] = std::move(value); }
  void set_channel(std::string key, fw::Channel c) { channels_[std::move(key)] = std::move(c); }

 private:
  std::map<std::string, Json> values_;
  std::map<std::string, fw::Channel> channels_;
};

struct CommandCall {
  fw::App& app;
  const CommandSpec& command;
  Args args;
  fw::InvokeRequest request;  // the window, raw body and headers
};

using CommandHandler = std::function<Result<Json>(CommandCall&)>;
// A handler whose answer is already JSON text (one valid JSON value in UTF-8),
// handed to the page as it is.
using CommandTextHandler = std::function<Result<std::string>(CommandCall&)>;
// Returns the decoder's reason when `value` does not fit the command's record.
using ArgValidator = std::function<std::optional<std::string>(const Json& value)>;

enum class Runner { default_for_kind, blocking_pool };

struct Binding {
  CommandHandler handler;
  std::map<std::string, ArgValidator> validators;
  // Async commands whose work waits on I/O or a device run on the blocking pool.
  Runner runner = Runner::default_for_kind;
  // Used instead of `handler` when set.
  CommandTextHandler text_handler = {};
};

class Dispatcher {
 public:
  // `name` must be in the command table.
  void bind(std::string_view name, Binding binding);
  bool bound(std::string_view name) const;

  // The framework's hook: false for a name this dispatcher does not handle.
  bool handle(fw::App& app, fw::InvokeRequest&& request, const fw::Responder& responder) const;

  // Decodes `args` for `command`; the error text is the framework's.
  static Result<Args> decode(fw::App* app, const CommandSpec& command, const fw::InvokeRequest& request,
                             const std::map<std::string, ArgValidator>& validators);

 private:
  std::map<std::string, Binding, std::less<>> bindings_;
};

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "invalid type: string \"x\", expected a boolean" and the like.
std::string invalid_type_reason(const Json& value, std::string_view expected);

}  // namespace vantorel
