#pragma once
// gzip for the server's text answers: whether a client takes it, and the compressed bytes.
#include <string>
#include <string_view>

namespace talmir::wsgitest {

// True when an Accept-Encoding value admits gzip: "gzip" (or "x-gzip") with a q-value above 0, or
// "*" above 0 where gzip is not named. Names and "q" are case-insensitive.
bool accepts_gzip(std::string_view accept_encoding);

// The bytes as one gzip member at the given zlib level (1 to 9). Throws std::bad_alloc when zlib
// cannot get its memory.
std::string gzip(std::string_view bytes, int level);

}  // namespace talmir::wsgitest
