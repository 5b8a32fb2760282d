// Client file names: the sanitiser must give a safe, flat name for any bytes, and the archive
// member name made of two of them must fit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/utf8.hpp"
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
  // The archive member name of this name against the two halves of it: within 255 bytes, valid
  // UTF-8, its joint and ending kept.
  const std::string head = talmir::wsgitest::secure_filename(name.substr(0, size / 2));
  const std::string member = talmir::wsgitest::member_name(head, safe);
  if (member.size() > talmir::wsgitest::MAX_MEMBER_NAME_BYTES || !talmir::utf8_decode_strict(member) ||
      member.find(" vs ") == std::string::npos || !member.ends_with(".html"))
    std::abort();
  return 0;
}
