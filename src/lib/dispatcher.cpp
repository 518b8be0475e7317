/*
 * Turns a page's call into a handler run and an answer. Dispatcher::handle finds the binding and
 * runs one closure, on the spot for a sync command or through the app for an async one. The
 * closure has decode check the arguments against the command table and the binding's validators,
 * calls the handler, and resolves or rejects the responder. Commands are bound before calls
 * arrive, because queued closures keep references into the dispatcher's bindings.
 */
#include "lib/dispatcher.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vantorel {

// Decoding leaves out an optional argument that is absent or null, so a handler sees nullopt for
// both. The other opt_ getters follow the same rule.
std::optional<std::string> Args::opt_str(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return str(key);
}
std::optional<bool> Args::opt_bool(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return boolean(key);
}
std::optional<std::int64_t> Args::opt_integer(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return integer(key);
}
// Separate from opt_integer because a u64 argument can go up to 18446744073709551615, beyond what
// std::int64_t holds.
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return u64(key);
}
std::optional<double> Args::opt_number(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return number(key);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Names the kind of value found and, for scalars, the value itself. The string "5" given for an
// i32 yields: invalid type: string "5", expected i32.
std::string invalid_type_reason(const Json& v, std::string_view expected) {
  std::string what;
  switch (v.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::string: what = "string " + v.dump(); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: what = "integer `" + v.dump() + "`"; break;
    case Json::value_t::number_float: what = "floating point `" + v.dump() + "`"; break;
    case Json::value_t::array: what = "sequence"; break;
    case Json::value_t::object: what = "map"; break;
    default: what = "value"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

namespace {

// Returns nullopt when the value fits, otherwise the reason. The lower bound is signed and the
// upper one unsigned, so one function covers both the negative side of i32 and the full range of
// u64.
std::optional<std::string> check_integer(const Json& v, std::int64_t lo, std::uint64_t hi, const char* name) {
  // Has to come before the signed test, which unsigned values pass too: read as std::int64_t, a
  // u64 above 9223372036854775807 would turn negative and be refused.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > hi)
      return "invalid value: integer `" + v.dump() + "`, expected " + name;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The n >= 0 test guards the cast: -5 as std::uint64_t is 18446744073709551611 and would fail
    // the upper bound of i32.
    if (n < lo || (n >= 0 && static_cast<std::uint64_t>(n) > hi))
      return "invalid value: integer `" + v.dump() + "`, expected " + name;
    return std::nullopt;
  }
  // A floating-point number ends here even when it is whole, so 3.0 is refused for an i32.
  return invalid_type_reason(v, name);
}

std::optional<std::string> check(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::string:
      return v.is_string() ? std::nullopt : std::optional(invalid_type_reason(v, "a string"));
    case ArgType::boolean:
      return v.is_boolean() ? std::nullopt : std::optional(invalid_type_reason(v, "a boolean"));
    case ArgType::i32:
      return check_integer(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
    case ArgType::u32:
      return check_integer(v, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
    case ArgType::u64:
      return check_integer(v, 0, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgType::f32:
    case ArgType::f64:
      // Integers pass as well, so an opacity may be sent as 1 or 0.5. A limit on the value needs a
      // validator.
      return v.is_number() ? std::nullopt
                           : std::optional(invalid_type_reason(v, type == ArgType::f32 ? "f32" : "f64"));
    case ArgType::list:
      return v.is_array() ? std::nullopt : std::optional(invalid_type_reason(v, "a sequence"));
    case ArgType::string_map:
      if (!v.is_object()) return invalid_type_reason(v, "a map");
      for (const auto& [k, item] : v.items())
        if (!item.is_string()) return invalid_type_reason(item, "a string");
      return std::nullopt;
    case ArgType::record:
      return v.is_object() ? std::nullopt : std::optional(invalid_type_reason(v, "a map"));
    case ArgType::any:
      return std::nullopt;
    case ArgType::channel:
      return fw::is_channel_ref(v) ? std::nullopt : std::optional(invalid_type_reason(v, "a channel"));
    case ArgType::raw_body:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Works in the table's order and stops at the first failure, so the page is told of one bad
// argument at a time. The app may be null; a channel is then built from its id alone.
Result<Args> Dispatcher::decode(fw::App* app, const CommandSpec& command, const fw::InvokeRequest& request,
                                const std::map<std::string, ArgValidator>& validators) {
  Args out;
  // Static because obj may refer to it. A raw body, or arguments that are not an object, count as
  // an object with no keys: optional arguments are skipped and the first required one is reported
  // missing.
  static const Json empty = Json::object();
  const Json& obj = !request.raw && request.args.is_object() ? request.args : empty;
  for (const auto& arg : command.args) {
    std::string key(arg.key);
    // The command itself answers a body that is not raw bytes.
    if (arg.type == ArgType::raw_body) continue;
    auto it = obj.find(key);
    bool absent = it == obj.end();
    if (absent || it->is_null()) {
      if (arg.optional) continue;
      // A required value given as null is a value of the wrong type, not a missing key.
      if (absent) return err(missing_key_text(command.name, key));
    }
    const Json& v = *it;
    // A required null gets this far and is refused here for a type such as string, but accepted
    // for "any".
    if (auto reason = check(v, arg.type)) return err(invalid_args_text(key, command.name, *reason));
    auto val = validators.find(key);
    // Runs after the type check, so a validator can rely on the JSON type that the table declares
    // for its key.
    if (val != validators.end())
      if (auto reason = val->second(v)) return err(invalid_args_text(key, command.name, *reason));
    if (arg.type == ArgType::channel) {
      auto id = v["__channel"].get<std::uint64_t>();
      out.set_channel(key, app ? app->make_channel(request.window, id) : fw::Channel(id, {}));
    }
    out.set(key, v);
  }
  return out;
}

void Dispatcher::bind(std::string_view name, Binding binding) {
  // Throws at registration, which lets handle look up the command later without testing for null.
  if (!find_command(name)) throw std::logic_error("command not in the table: " + std::string(name));
  bindings_[std::string(name)] = std::move(binding);
}

bool Dispatcher::bound(std::string_view name) const { return bindings_.find(name) != bindings_.end(); }

namespace {
void finish(const fw::Responder& responder, Result<Json>&& result) {
  if (result.ok()) responder.resolve(std::move(result).value());
  else responder.reject(result.error());
}
}  // namespace

// False means that nothing is bound to the name, and the request and responder are left untouched
// for the caller. True means only that the call was taken: it may have been rejected, or still be
// queued.
bool Dispatcher::handle(fw::App& app, fw::InvokeRequest&& request, const fw::Responder& responder) const {
  auto it = bindings_.find(request.command);
  if (it == bindings_.end()) return false;
  const CommandSpec& command = *find_command(request.command);
  const Binding& binding = it->second;

  // The closure can outlive this call, so the responder is copied. The command lies in the static
  // table, but the app and this dispatcher's binding must last until queued work has run.
  auto run = [&app, &command, &binding, responder](fw::InvokeRequest req) {
    auto args = decode(&app, command, req, binding.validators);
    if (!args) return responder.reject(args.error());
    CommandCall call{app, command, std::move(args).value(), std::move(req)};
    // A std::exception from a handler becomes a rejection, so the page still gets its answer.
    try {
      // A text handler takes precedence over the ordinary one, and its result goes out through
      // resolve_text instead of as Json.
      if (binding.text_handler) {
        auto text = binding.text_handler(call);
        if (text.ok()) responder.resolve_text(std::move(text).value());
        else responder.reject(text.error());
        return;
      }
      finish(responder, binding.handler(call));
    } catch (const std::exception& e) {
      responder.reject(std::string("the command ended abnormally: ") + e.what());
    }
  };

  // A sync command is finished before handle returns, and its binding's runner is not consulted.
  if (command.kind == CommandKind::sync) {
    run(std::move(request));
  } else if (binding.runner == Runner::blocking_pool) {
    // The lambda is mutable because a captured request would otherwise be const and could not be
    // moved into run.
    app.spawn_blocking([run, req = std::move(request)]() mutable { run(std::move(req)); });
  } else {
    app.spawn_async([run, req = std::move(request)]() mutable { run(std::move(req)); });
  }
  return true;
}

}  // namespace vantorel
