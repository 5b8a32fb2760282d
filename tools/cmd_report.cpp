// tdiff report / tdiff table: the side-by-side report of two UTF-8 text files.

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "compare/htmldiff.hpp"
#include "text/utf8.hpp"
#include "tools/tdiff.hpp"

namespace tdiff {
namespace {

int usage(const char* line) {
  std::fprintf(stderr, "usage: tdiff %s\n", line);
  return kUsage;
}

std::optional<int> non_negative(const std::string& s) {
  int v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

int cmd_report(const Args& args) {
  if (args.size() != 2) return usage("report A B");
  const auto& a = read_lines_or_exit(args[0]);
  const auto& b = read_lines_or_exit(args[1]);
  write_out_bytes(talmir::textdiff::HtmlDiff().make_file_utf8(a, b));
  return kOk;
}

int cmd_table(const Args& args) {
  const char* line = "table [--context N] [--wrap W] [--tabsize T] [--fromdesc X] [--todesc Y] A B";
  talmir::textdiff::TableOptions options;
  int tabsize = 8;
  std::optional<int> wrap;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      files.push_back(arg);
      continue;
    }
    if (i + 1 == args.size()) return usage(line);
    const std::string& value = args[++i];
    if (arg == "--fromdesc") {
      options.fromdesc = talmir::utf8_decode(value);
    } else if (arg == "--todesc") {
      options.todesc = talmir::utf8_decode(value);
    } else {
      const auto n = non_negative(value);
      if (!n) return usage(line);
      if (arg == "--context") {
        options.context = true;
        options.numlines = *n;
      } else if (arg == "--wrap") {
        wrap = *n;
      } else if (arg == "--tabsize") {
        tabsize = *n;
      } else {
        return usage(line);
      }
    }
  }
  if (files.size() != 2) return usage(line);
  const auto& a = read_lines_or_exit(files[0]);
  const auto& b = read_lines_or_exit(files[1]);
  write_out(talmir::textdiff::HtmlDiff(tabsize, wrap).make_table(a, b, options));
  return kOk;
}

}  // namespace tdiff
