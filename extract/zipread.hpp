#pragma once
// Reading ZIP packages held in memory.
#include <string_view>

namespace talmir::zipread {

// True when the bytes hold a ZIP archive (an end-of-central-directory record is found).
bool is_zipfile(std::string_view bytes);

}  // namespace talmir::zipread
