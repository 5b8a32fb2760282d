#pragma once
// The side-by-side HTML report. (Contract for the web service; the report's owner fills in the rest.)

#include <string>
#include <string_view>

#include "compare/differ.hpp"

namespace talmir::textdiff {

class HtmlDiff {
 public:
  HtmlDiff();
  // The whole Report page for two Lists of lines, with every default.
  std::u32string make_file(const Lines& fromlines, const Lines& tolines);
  // The same page already encoded as UTF-8 bytes (what the web service sends and zips).
  std::string make_file_utf8(const Lines& fromlines, const Lines& tolines);
};

}  // namespace talmir::textdiff
