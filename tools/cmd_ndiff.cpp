#include "tools/tdiff.hpp"

#include "compare/differ.hpp"

namespace tdiff {

int cmd_ndiff(const Args& args) {
  if (args.size() != 2) return kUsage;
  const auto a = read_lines_or_exit(args[0]);
  const auto b = read_lines_or_exit(args[1]);
  auto delta = talmir::textdiff::ndiff(a, b);
  std::u32string line;
  while (delta.next(line)) write_out(line);
  return kOk;
}

}  // namespace tdiff
