#pragma once
// Text of a Word 97-2003 binary document (.doc) in a compound file.
#include <optional>
#include <string>
#include <string_view>

namespace talmir::docext {

// The Document text of all text stories; nullopt ("false") when the compound file has no
// WordDocument stream or no table stream. Throws ExtractError on other damage.
std::optional<std::u32string> doc2text(std::string_view bytes);

}  // namespace talmir::docext
