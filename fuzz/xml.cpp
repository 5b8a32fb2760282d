// Raw bytes as an XML part of a package: the event stream, with names matched against a vocabulary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/detail/xmlstream.hpp"

namespace {

using namespace talmir::xmlstream;

constexpr std::string_view kNamespaces[] = {"urn:oasis:names:tc:opendocument:xmlns:text:1.0",
                                            "urn:oasis:names:tc:opendocument:xmlns:office:1.0"};
constexpr Name kNames[] = {{0, "p"}, {0, "span"}, {1, "body"}};

// Checks what every handler relies on: ends pair with starts, text only inside an element.
struct Check final : Handler {
  std::size_t depth = 0, chars_seen = 0;
  void start(Tag tag, std::string_view, const char*) override {
    if (tag.name != kOther && kNames[tag.name].ns != tag.ns) __builtin_trap();
    ++depth;
  }
  void end(Tag) override {
    if (depth == 0) __builtin_trap();
    --depth;
  }
  void chars(std::string_view piece, Place) override {
    if (depth == 0 || piece.empty()) __builtin_trap();
    chars_seen += piece.size();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check check;
  try {
    parse(std::string_view(reinterpret_cast<const char*>(data), size), {kNamespaces, kNames}, check);
    if (check.depth != 0) __builtin_trap();
  } catch (const talmir::ExtractError&) {
  }
  return 0;
}
