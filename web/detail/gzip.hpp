#pragma once
// DEFLATE for the server's answers, one packer for both of its uses: a gzip member around a text
// answer, and the raw stream with its CRC-32 for a member of the ZIP answer. Also whether a client
// takes gzip at all.
#include <cstdint>
#include <string>
#include <string_view>

namespace talmir::wsgitest {

// True when an Accept-Encoding value admits gzip: "gzip" (or "x-gzip") with a q-value above 0, or
// "*" above 0 where gzip is not named. Names and "q" are case-insensitive.
bool accepts_gzip(std::string_view accept_encoding);

// Levels as zlib counts them: 1 fastest ... 9 smallest, 0 stored, below 0 the usual default (6);
// up to 12 packs smaller still. The bytes for one input and level never vary. Both throw
// std::bad_alloc when the packer cannot get its memory.
std::string gzip(std::string_view bytes, int level);         // one gzip member
std::string deflate_raw(std::string_view bytes, int level);  // a bare DEFLATE stream

// The CRC-32 of gzip and ZIP.
std::uint32_t crc32_of(std::string_view bytes);

}  // namespace talmir::wsgitest
