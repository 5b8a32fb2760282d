#include "extract/odtext.hpp"

#include <stdexcept>

namespace talmir::odtext {
OdfReader::OdfReader(std::string_view package) : package_(package) {}
void OdfReader::showManifest() {}
std::u32string OdfReader::getContents() { throw std::logic_error("not built yet"); }
}  // namespace talmir::odtext
