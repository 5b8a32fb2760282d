#pragma once
// Text of an Office Open XML word-processing package (.docx).
#include <string>
#include <string_view>

namespace talmir::docxext {

// The Document text of a .docx upload held in memory: properties block, body, header and footer
// parts. Throws ExtractError when the bytes are not a ZIP archive, LimitError past a safety limit.
std::u32string get_docx_text(std::string_view package);

}  // namespace talmir::docxext
