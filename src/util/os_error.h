#pragma once
// The text of an operating-system failure as the messages show it: the system's own words and
// the error number, so that a report can be matched to its cause.
#include <string>
#include <system_error>

namespace vantorel {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

}  // namespace vantorel
