/*
 * Formats errno values and std::error_code as text; a code from another category gives its message
 * alone, since its number is no errno.
 */
#include "util/os_error.h"

#include <cstring>

namespace vantorel {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category()
             ? os_error_text(ec.value())
             : ec.message();
}

}  // namespace vantorel
