#pragma once
// Text of an Office Open XML word-processing package (.docx).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/limits.hpp"

namespace talmir::docxext {

// Document properties in their fixed order: Russian label and value (nullopt when the element holds
// no character data; it prints as "None").
using Properties = std::vector<std::pair<std::u32string, std::optional<std::u32string>>>;

// The nine core properties of docProps/core.xml (its bytes), each taken from the first direct child
// of the root element with the property's namespace and name. Throws XmlError on XML that is not
// well-formed, ExtractError when an element is missing, LimitError past a limit.
Properties get_doc_core(std::string_view xml, const ExtractLimits& limits = {});

// The property lines of a properties block ("label: value\n" each), without the "-----" lines.
std::u32string properties_text(const Properties& props);

// The Document text of a .docx upload held in memory: properties block, then one entry per
// paragraph of the body, header and footer parts. Throws EncryptedError for a package saved with a
// password (a compound file holding it encrypted), ExtractError when the bytes are not a ZIP
// archive, LimitError past a safety limit (also inside an optional part: a silently dropped part
// would report a false comparison). Any other trouble in an optional part skips that part.
std::u32string get_docx_text(std::string_view package, const ExtractLimits& limits = {});

}  // namespace talmir::docxext
