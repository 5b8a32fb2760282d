#include "extract/zipread.hpp"

#include <stdexcept>

namespace talmir::zipread {
bool is_zipfile(std::string_view) { throw std::logic_error("not built yet"); }
}  // namespace talmir::zipread
