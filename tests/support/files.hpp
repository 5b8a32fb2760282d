#pragma once
// Whole files as bytes, for tests and benchmarks that read fixtures, corpus documents or a program's
// output.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace talmir::test {

// The file's bytes; nullopt when it cannot be opened.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

// The file's bytes, empty when it cannot be read: for callers whose checks already fail on an empty
// input.
inline std::string file_bytes(const std::filesystem::path& path) {
  return read_file(path).value_or(std::string());
}

}  // namespace talmir::test
