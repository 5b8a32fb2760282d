// Raw bytes as an .odt upload, read the way the web service reads one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/detail/zipread.hpp"
#include "extract/errors.hpp"
#include "extract/odtext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    if (!talmir::zipread::is_zipfile(bytes)) return 0;
    talmir::odtext::OdfReader reader(bytes);
    reader.showManifest();
    (void)reader.getContents();
  } catch (const talmir::ExtractError&) {
  }
  return 0;
}
