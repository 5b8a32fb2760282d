#include "compare/htmldiff.hpp"

#include <stdexcept>

namespace talmir::textdiff {

HtmlDiff::HtmlDiff() = default;
std::u32string HtmlDiff::make_file(const Lines&, const Lines&) { throw std::logic_error("not built yet"); }
std::string HtmlDiff::make_file_utf8(const Lines&, const Lines&) { throw std::logic_error("not built yet"); }

}  // namespace talmir::textdiff
