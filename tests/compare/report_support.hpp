#pragma once
// Helpers shared by the report tests: hand-written line deltas and reading expected pages.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare/mdiff.hpp"
#include "tests/compare/stream_support.hpp"
#include "tests/support/files.hpp"

namespace talmir::textdiff::report_test {

class ListSource final : public DeltaSource {
 public:
  explicit ListSource(std::vector<std::u32string> lines) : lines_(std::move(lines)) {}
  bool next(std::u32string& line) override {
    if (pos_ == lines_.size()) return false;
    line = lines_[pos_++];
    return true;
  }

 private:
  std::vector<std::u32string> lines_;
  std::size_t pos_ = 0;
};

inline MarkedPairs pairs_from(std::vector<std::u32string> delta,
                              std::optional<std::int64_t> context = std::nullopt) {
  return MarkedPairs(std::make_unique<ListSource>(std::move(delta)), context);
}

// A delta whose pairs follow a pattern of unchanged (u) and changed (C) rows; row k reads "u<k>"
// when unchanged, "c<k>" against "d<k>" when changed.
inline std::vector<std::u32string> delta_for(std::string_view pattern) {
  std::vector<std::u32string> delta;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    std::u32string k;
    for (char c : std::to_string(i + 1)) k.push_back(static_cast<char32_t>(c));
    if (pattern[i] == 'u') {
      delta.push_back(U"  u" + k);
    } else {
      delta.push_back(U"- c" + k);
      delta.push_back(U"+ d" + k);
    }
  }
  return delta;
}

inline std::string read_golden(const std::string& name) {
  return talmir::test::file_bytes(std::string(TALMIR_SOURCE_DIR) + "/tests/compare/golden/" + name);
}

}  // namespace talmir::textdiff::report_test
