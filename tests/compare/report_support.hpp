#pragma once
// Helpers shared by the report tests: hand-written line deltas and reading expected pages.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compare/mdiff.hpp"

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

inline std::string read_golden(const std::string& name) {
  std::ifstream in(std::string(TALMIR_SOURCE_DIR) + "/tests/compare/golden/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace talmir::textdiff::report_test
