#pragma once
// Running the developers' tool (or any command line) from a test.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// A folder of the test's own for the files a tool reads, removed when the test ends however it
// ends (a failed assertion included).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` as the file `name` (which may name folders below this one) in the folder; its
  // path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace talmir::test
