#pragma once
// Running the developers' tool (or any command line) from a test.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace talmir::test {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the program did not exit by itself
  std::string out;
};

// Runs a shell command line; its standard output and exit status.
inline ToolRun run_command(const std::string& command) {
  ToolRun r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int w = ::pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

// tdiff as this build made it.
inline std::filesystem::path tdiff_program() {
  return std::filesystem::path(TALMIR_BINARY_DIR) / "tools" / "tdiff";
}

// `tdiff extract FILE`: its standard output and exit status (standard error is dropped).
inline ToolRun tdiff_extract(const std::filesystem::path& tool, const std::filesystem::path& file) {
  return run_command("'" + tool.string() + "' extract '" + file.string() + "' 2>/dev/null");
}

}  // namespace talmir::test
