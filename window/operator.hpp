#pragma once
// What the operator types to start the server and what they are told when it does not start, in
// the operator's language. The control window and `tdiff serve` both speak through it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "web/serve.hpp"

namespace talmir::window {

// The most workers the operator may ask for: each is a thread, and the comparison jobs at once
// follow the same count.
inline constexpr std::size_t kMaxThreads = 1024;

// A value typed by the operator that cannot be used; what() is the reason to show.
class TypedValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The port as typed: decimal digits only, nothing around them, 0 to 65535 (0 takes any free port).
std::uint16_t read_port(const std::string& typed);
// The thread count as typed: decimal digits only, 1 to kMaxThreads.
std::size_t read_threads(const std::string& typed);

// Why the server did not start or stopped, for the operator; `host` and `typed_port` as typed.
std::string failure_reason(const wsgitest::ServeError& e, const std::string& host,
                           const std::string& typed_port);

// Why the control window cannot open, for the operator: talmir says it in one line on standard
// error and ends with exit code 1. A library's own words, where they come along, are `detail`.
std::string no_start_directory();
// `icon`: the path of the window icon looked for in the directory the program was started from.
std::string icon_missing(const std::string& icon);
std::string icon_unusable(const std::string& icon);
// `display`: the DISPLAY variable, nullptr or empty when it is not set.
std::string no_display(const char* display, const std::string& detail);
std::string no_window(const std::string& detail);

}  // namespace talmir::window
