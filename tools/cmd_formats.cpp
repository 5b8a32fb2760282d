#include <climits>
#include <cstdio>
#include <string>

#include "compare/errors.hpp"
#include "compare/formats.hpp"
#include "text/utf8.hpp"
#include "tools/tdiff.hpp"

namespace tdiff {
namespace {

using talmir::textdiff::DiffOptions;
using talmir::textdiff::TextStream;

// A B [-n N], in any order; the file names go into the headers so that patch(1) finds the files.
int run_format(const char* command, const Args& args,
               TextStream (*format)(const talmir::textdiff::Lines&, const talmir::textdiff::Lines&,
                                    DiffOptions)) {
  std::vector<std::string> files;
  DiffOptions options;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "-n") {
      const auto n = k + 1 < args.size() ? number_arg(args[++k], 0, LONG_MAX) : std::nullopt;
      if (!n) return usage_of(command);
      options.n = static_cast<std::size_t>(*n);
    } else {
      files.push_back(args[k]);
    }
  }
  if (files.size() != 2) return usage_of(command);
  const auto& a = read_lines_or_exit(files[0]);
  const auto& b = read_lines_or_exit(files[1]);
  options.fromfile = talmir::utf8_decode(files[0]);
  options.tofile = talmir::utf8_decode(files[1]);
  auto stream = format(a, b, std::move(options));
  std::u32string line;
  Utf8Out out;
  while (stream.next(line)) out.put(line);
  return kOk;
}

}  // namespace

int cmd_unified(const Args& args) { return run_format("unified", args, talmir::textdiff::unified_diff); }
int cmd_context(const Args& args) { return run_format("context", args, talmir::textdiff::context_diff); }

// DELTAFILE 1|2: the side of a line delta (as `tdiff ndiff` writes it) given by the second argument.
int cmd_restore(const Args& args) {
  if (args.size() != 2) return usage_of("restore");
  const std::u32string which = talmir::utf8_decode(args[1]);
  // The engine judges the choice before it reads a line of the delta: asked of an empty delta, only
  // a wrong choice fails, and it says why in its own words.
  try {
    const talmir::textdiff::Lines empty;
    std::u32string none;
    talmir::textdiff::restore(empty, which).next(none);
  } catch (const talmir::textdiff::ValueError& e) {
    std::fprintf(stderr, "tdiff restore: %s\n", e.what());
    return kUsage;
  }
  const auto& delta = read_lines_or_exit(args[0]);
  auto side = talmir::textdiff::restore(delta, which);
  std::u32string line;
  Utf8Out out;
  while (side.next(line)) out.put(line);
  return kOk;
}

}  // namespace tdiff
