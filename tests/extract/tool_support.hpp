#pragma once
// Running the developers' tool on a file from a test.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace talmir::testing {

struct ToolRun {
  int status = -1;
  std::string out;
};

// `tdiff extract FILE`: its standard output and exit status (standard error is dropped).
inline ToolRun tdiff_extract(const std::filesystem::path& tool, const std::filesystem::path& file) {
  ToolRun r;
  const std::string command = "'" + tool.string() + "' extract '" + file.string() + "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int w = ::pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

}  // namespace talmir::testing
