#pragma once
// Internal to text/: the block decoder behind utf8_widen with its path chosen by the caller, so that
// the tests run the path of processors without SSSE3 on any machine.

#include <string_view>

namespace talmir::utf8_detail {

// utf8_widen, gathering with SSSE3's shuffle only where `shuffle` says (true needs may_shuffle()).
char32_t* widen(std::string_view bytes, char32_t* q, bool shuffle);

// Whether this processor has SSSE3's shuffle (asked once).
bool may_shuffle();

}  // namespace talmir::utf8_detail
