// Raw bytes as a .doc upload: the compound-file reader and the Word text extraction.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/docext.hpp"
#include "extract/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)talmir::docext::doc2text(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const talmir::ExtractError&) {
  }
  return 0;
}
