#include "extract/docext.hpp"

#include <stdexcept>

namespace talmir::docext {
std::optional<std::u32string> doc2text(std::string_view) { throw std::logic_error("not built yet"); }
}  // namespace talmir::docext
