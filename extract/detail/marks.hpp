#pragma once
#include <string_view>

namespace talmir {

// Stands in for the text of an empty paragraph, so that empty paragraphs still pair up as lines in
// the report: CR, then ten LEFT-TO-RIGHT MARKs and six spaces in a fixed order (17 characters).
inline constexpr std::u32string_view EMPTY_PARAGRAPH_MARK =
    U"\r\u200E \u200E \u200E \u200E\u200E \u200E\u200E \u200E\u200E \u200E";
static_assert(EMPTY_PARAGRAPH_MARK.size() == 17);

}  // namespace talmir
