#pragma once
// The commands the pages may call: name, where each runs, and its arguments in
// decoding order.
#include <string_view>
#include <vector>

namespace vantorel {

enum class CommandKind { sync, async };

enum class ArgType {
  string,
  boolean,
  i32,
  u32,
  u64,
  f32,
  f64,
  list,        // a JSON array; items are checked by the command's validator
  string_map,  // an object of string to string
  record,      // an object; its fields are checked by the command's validator
  any,         // any JSON value, passed on unchanged
  channel,     // an answer channel created by the page
  raw_body,    // the raw request body (not a JSON key)
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

}  // namespace vantorel
