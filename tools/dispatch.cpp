// The command line of tdiff and its companion programs: finding the command and running it.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "tools/tdiff.hpp"

namespace tdiff {
namespace {

// Every command, as the usage lists them.
constexpr const char* kUsages[] = {
    "ndiff A B",
    "report A B",
    "table [--context N] [--wrap W] [--tabsize T] [--fromdesc X] [--todesc Y] A B",
    "unified A B [-n N]",
    "context A B [-n N]",
    "restore DELTAFILE 1|2",
    "extract FILE",
    "serve HOST PORT THREADS   (PORT 0 takes a free port)",
    "compare ORIGINAL COMPARED",
};

// The directory of the running program, with a trailing "/" ("" when it cannot be told).
std::string own_directory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string self(path, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/') + 1);
}

// Becomes the companion program (same process, arguments and standard streams); returns only
// when it cannot be started.
int hand_over(const char* command, const char* program, char** argv) {
  const std::string path = own_directory() + program;
  argv[0] = const_cast<char*>(path.c_str());
  std::fflush(nullptr);
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "tdiff %s: cannot start %s: %s\n", command, path.c_str(), std::strerror(errno));
  return kFailed;
}

}  // namespace

int usage() {
  std::fputs("usage:\n", stderr);
  for (const char* u : kUsages) std::fprintf(stderr, "  tdiff %s\n", u);
  return kUsage;
}

int usage_of(std::string_view command) {
  for (const std::string_view u : kUsages)
    if (u.substr(0, command.size()) == command && u.size() > command.size() && u[command.size()] == ' ') {
      std::fprintf(stderr, "usage: tdiff %.*s\n", static_cast<int>(u.size()), u.data());
      return kUsage;
    }
  return usage();
}

std::optional<long> number_arg(const std::string& text, long lo, long hi) {
  // At most 18 digits: the value cannot overflow before the range check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

int run_command(int argc, char** argv, const Command* table, std::size_t size,
                const char* (*runner)(const char* name)) {
  if (argc < 2) return usage();
  for (std::size_t k = 0; k < size; ++k) {
    const Command& c = table[k];
    if (std::strcmp(argv[1], c.name) != 0) continue;
    if (!c.run) return runner ? hand_over(c.name, runner(c.name), argv) : usage();
    try {
      const int rc = c.run(Args(argv + 2, argv + argc));
      std::fflush(stdout);
      return rc;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tdiff %s: %s\n", c.name, e.what());
      return kFailed;
    }
  }
  return usage();
}

}  // namespace tdiff
