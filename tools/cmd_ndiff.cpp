#include <cstdio>
#include <string>

#include "compare/differ.hpp"
#include "compare/unicode.hpp"
#include "tools/tdiff.hpp"

namespace tdiff {

// tdiff ndiff A B: the line delta of two UTF-8 files, each split into a List of lines.
int cmd_ndiff(const Args& args) {
  if (args.size() != 2) {
    std::fputs("usage: tdiff ndiff A B\n", stderr);
    return kUsage;
  }
  const auto a = read_lines_or_exit(args[0]);
  const auto b = read_lines_or_exit(args[1]);
  auto delta = talmir::textdiff::ndiff(a, b);
  std::u32string line;
  std::string out;
  while (delta.next(line)) {
    for (const char32_t c : line) talmir::utf8_append(out, c);
    if (out.size() >= (1u << 16)) {
      write_out_bytes(out);
      out.clear();
    }
  }
  write_out_bytes(out);
  return kOk;
}

}  // namespace tdiff
