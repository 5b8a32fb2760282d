#include "web/memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace talmir::wsgitest {
namespace {

// A limit file's number; nullopt for "max", an unreadable file, or a value so large it means none
// (cgroup v1 writes its "unlimited" as a page-rounded 2^63).
std::optional<std::uint64_t> read_limit(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value >= (std::uint64_t{1} << 60))
    return std::nullopt;
  return value;
}

// The tightest limit named `file` in the group's folder and each folder above it, up to `root`.
std::optional<std::uint64_t> tightest(const std::filesystem::path& root, std::string_view group,
                                      const char* file) {
  std::optional<std::uint64_t> best;
  std::filesystem::path rel = std::filesystem::path(std::string(group)).relative_path();
  for (;;) {
    if (const auto v = read_limit(root / rel / file)) best = best ? std::min(*best, *v) : *v;
    if (rel.empty()) break;
    rel = rel.parent_path();
  }
  return best;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(const std::filesystem::path& cgroup_root,
                                                 std::string_view proc_self_cgroup) {
  std::optional<std::uint64_t> best;
  const auto take = [&](std::optional<std::uint64_t> v) {
    if (v) best = best ? std::min(*best, *v) : *v;
  };
  std::istringstream lines{std::string(proc_self_cgroup)};
  std::string line;
  // "hierarchy:controllers:path": v2's one line is "0::path"; v1 has a line for the hierarchy
  // whose controllers include memory.
  while (std::getline(lines, line)) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      take(tightest(cgroup_root, path, "memory.max"));
      take(tightest(cgroup_root / "unified", path, "memory.max"));
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');)
      if (name == "memory") take(tightest(cgroup_root / "memory", path, "memory.limit_in_bytes"));
  }
  return best;
}

std::uint64_t process_memory() {
  static const std::uint64_t memory = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    std::uint64_t m =
        pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : std::uint64_t{4} << 30;
    std::ifstream in("/proc/self/cgroup");
    std::stringstream text;
    text << in.rdbuf();
    if (const auto limit = cgroup_memory_limit("/sys/fs/cgroup", text.str())) m = std::min(m, *limit);
    return m;
  }();
  return memory;
}

std::uint64_t budget_share(std::uint64_t memory) {
  return std::min<std::uint64_t>(memory / 4, std::uint64_t{1} << 30);
}

std::uint64_t default_budget() { return budget_share(process_memory()); }

}  // namespace talmir::wsgitest
