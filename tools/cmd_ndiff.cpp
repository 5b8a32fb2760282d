#include <cstdio>
#include <string>

#include "compare/differ.hpp"
#include "tools/tdiff.hpp"

namespace tdiff {

// tdiff ndiff A B: the line delta of two UTF-8 files, each split into a List of lines.
int cmd_ndiff(const Args& args) {
  if (args.size() != 2) return usage_of("ndiff");
  const auto& a = read_lines_or_exit(args[0]);
  const auto& b = read_lines_or_exit(args[1]);
  auto delta = talmir::textdiff::ndiff(a, b);
  std::u32string line;
  Utf8Out out;
  while (delta.next(line)) out.put(line);
  return kOk;
}

}  // namespace tdiff
