#include "extract/parts.hpp"

namespace talmir::parts {

xmltree::Tree member_tree(const zipread::Archive& archive, std::string_view name, const ExtractLimits& limits) {
  return xmltree::Tree::parse_into(
      static_cast<std::size_t>(archive.size_of(name)),
      [&](char* buf, std::size_t size) { return archive.read_into(name, buf, size); }, limits);
}

}  // namespace talmir::parts
