// Client file names: the sanitiser must give a safe, flat name for any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compare/unicode.hpp"
#include "web/wsgitest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string safe = talmir::wsgitest::secure_filename(name);
  // Nothing that could leave the archive's flat namespace, and text that is valid UTF-8.
  if (safe.find('/') != std::string::npos || safe.find('\\') != std::string::npos || safe == "." ||
      safe == ".." || !talmir::utf8_decode_strict(safe))
    std::abort();
  if (!safe.empty() && (safe.front() == '.' || safe.back() == '.')) std::abort();
  (void)talmir::wsgitest::allowed_file(name);
  return 0;
}
