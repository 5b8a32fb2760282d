#include "extract/docxext.hpp"

#include <stdexcept>

namespace talmir::docxext {
std::u32string get_docx_text(std::string_view) { throw std::logic_error("not built yet"); }
}  // namespace talmir::docxext
