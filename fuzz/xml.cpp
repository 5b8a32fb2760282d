// Raw bytes as an XML part of a package: the element tree and a full walk over it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/xmltree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using talmir::xmltree::Tree;
  try {
    const Tree tree = Tree::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    std::size_t chars = 0;
    tree.visit(tree.root(), [&](talmir::xmltree::Id e) { chars += tree.text(e).size() + tree.tail(e).size(); });
    (void)tree.find_descendant(tree.root(), "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}body");
  } catch (const talmir::ExtractError&) {
  }
  return 0;
}
