#include "tools/tdiff.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "compare/unicode.hpp"

namespace tdiff {

std::string read_file_or_exit(const std::string& path) {
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "tdiff: %s: %s\n", path.c_str(), why);
    std::exit(kBadInput);
  };
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) fail(std::strerror(EISDIR));  // opens, but has no size
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) fail(std::strerror(errno));
  std::string bytes;
  // One read into a buffer sized to the file; a pipe or a growing file is read in further chunks.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
    std::rewind(f);
  }
  char chunk[1 << 16];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  const bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) fail("read error");
  return bytes;
}

std::vector<std::u32string> read_lines_or_exit(const std::string& path) {
  auto text = talmir::utf8_decode_strict(read_file_or_exit(path));
  if (!text) {
    std::fprintf(stderr, "tdiff: %s: not valid UTF-8\n", path.c_str());
    std::exit(kBadInput);
  }
  return talmir::list_of_lines(*text);
}

void write_out_bytes(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void write_out(const std::u32string& text) { write_out_bytes(talmir::utf8_encode(text)); }

}  // namespace tdiff

namespace {

struct Command {
  const char* name;
  int (*run)(const tdiff::Args&);
  const char* usage;
};

constexpr Command kCommands[] = {
    {"ndiff", tdiff::cmd_ndiff, "ndiff A B"},
    {"report", tdiff::cmd_report, "report A B"},
    {"table", tdiff::cmd_table,
     "table [--context N] [--wrap W] [--tabsize T] [--fromdesc X] [--todesc Y] A B"},
    {"unified", tdiff::cmd_unified, "unified A B [-n N]"},
    {"context", tdiff::cmd_context, "context A B [-n N]"},
    {"restore", tdiff::cmd_restore, "restore DELTAFILE 1|2"},
    {"extract", tdiff::cmd_extract, "extract FILE"},
    {"serve", tdiff::cmd_serve, "serve HOST PORT THREADS"},
    {"compare", tdiff::cmd_compare, "compare ORIGINAL COMPARED"},
};

int usage() {
  std::fputs("usage:\n", stderr);
  for (const auto& c : kCommands) std::fprintf(stderr, "  tdiff %s\n", c.usage);
  return tdiff::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  for (const auto& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) {
      try {
        int rc = c.run(tdiff::Args(argv + 2, argv + argc));
        std::fflush(stdout);
        return rc;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tdiff %s: %s\n", c.name, e.what());
        return tdiff::kFailed;
      }
    }
  }
  return usage();
}
