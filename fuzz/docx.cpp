// Raw bytes as a .docx upload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/docxext.hpp"
#include "extract/errors.hpp"

// Only ExtractError is caught, so any other exception, or a crash, in the extraction reaches the
// fuzzer as a fault.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)talmir::docxext::get_docx_text(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const talmir::ExtractError&) {
  }
  return 0;
}
