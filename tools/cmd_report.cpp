// tdiff report / tdiff table: the side-by-side report of two UTF-8 text files.

#include <climits>
#include <cstdio>
#include <optional>
#include <string>

#include "compare/htmldiff.hpp"
#include "text/utf8.hpp"
#include "tools/tdiff.hpp"

namespace tdiff {

// Writes the whole HTML report page of two UTF-8 files; make_file_utf8 gives bytes already
// encoded, so they go out unchanged.
int cmd_report(const Args& args) {
  if (args.size() != 2) return usage_of("report");
  const auto& a = read_lines_or_exit(args[0]);
  const auto& b = read_lines_or_exit(args[1]);
  write_out_bytes(talmir::textdiff::HtmlDiff().make_file_utf8(a, b));
  return kOk;
}

int cmd_table(const Args& args) {
  talmir::textdiff::TableOptions options;
  int tabsize = 8;
  std::optional<int> wrap;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Any argument not beginning with "--" is a file name, wherever it stands; every option takes
    // the next argument as its value, so an option last on the line is a usage error.
    if (arg.rfind("--", 0) != 0) {
      files.push_back(arg);
      continue;
    }
    if (i + 1 == args.size()) return usage_of("table");
    const std::string& value = args[++i];
    if (arg == "--fromdesc") {
      options.fromdesc = talmir::utf8_decode(value);
    } else if (arg == "--todesc") {
      options.todesc = talmir::utf8_decode(value);
    } else {
      // Numbers run from 0 to INT_MAX, so the casts to int keep their value; an unknown option
      // also needs a numeric value before it is rejected.
      const auto n = number_arg(value, 0, INT_MAX);
      if (!n) return usage_of("table");
      if (arg == "--context") {
        options.context = true;
        options.numlines = static_cast<int>(*n);
      } else if (arg == "--wrap") {
        wrap = static_cast<int>(*n);
      } else if (arg == "--tabsize") {
        tabsize = static_cast<int>(*n);
      } else {
        return usage_of("table");
      }
    }
  }
  // Files are read only after every option has parsed.
  if (files.size() != 2) return usage_of("table");
  const auto& a = read_lines_or_exit(files[0]);
  const auto& b = read_lines_or_exit(files[1]);
  write_out(talmir::textdiff::HtmlDiff(tabsize, wrap).make_table(a, b, options));
  return kOk;
}

}  // namespace tdiff
