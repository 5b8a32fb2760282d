#include "text/detail/utf8_widen.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "tests/support/utf8_samples.hpp"
#include "text/utf8.hpp"

namespace talmir {
namespace {

// The block decoder's two paths, each against the plain lenient decoder: with SSSE3's shuffle
// (where this processor has it) and as it runs on a processor without it, on any machine.
struct Path {
  const char* name;
  bool shuffle;
};
constexpr Path kPaths[] = {{"with the shuffle", true}, {"without the shuffle", false}};

// The bytes decoded onto "kept:" through one path; nullopt where this processor lacks the path.
std::optional<std::u32string> widened(const Path& path, const std::string& bytes) {
  if (path.shuffle && !utf8_detail::may_shuffle()) return std::nullopt;
  std::u32string out = U"kept:";
  const std::size_t at = out.size();
  out.resize(at + bytes.size() + kUtf8WidenSlack);
  out.resize(static_cast<std::size_t>(utf8_detail::widen(bytes, out.data() + at, path.shuffle) - out.data()));
  return out;
}

std::u32string decoded(const std::string& bytes) {
  std::u32string out = U"kept:";
  utf8_decode_append(out, bytes);
  return out;
}

TEST(Utf8Widen, DecodesAsTheLenientDecoderDoes) {
  const auto& cases = test::utf8_samples();
  for (const Path& path : kPaths)
    for (const std::string& bytes : cases) {
      const auto got = widened(path, bytes);
      if (!got) continue;
      EXPECT_EQ(*got, decoded(bytes)) << path.name << ": " << bytes;
    }
  // The public entry takes the path this processor has.
  for (const std::string& bytes : cases) {
    std::u32string out(bytes.size() + kUtf8WidenSlack, U'\0');
    out.resize(static_cast<std::size_t>(utf8_widen(bytes, out.data()) - out.data()));
    EXPECT_EQ(U"kept:" + out, decoded(bytes)) << bytes;
  }
}

TEST(Utf8Widen, DecodesAnyMixAsTheLenientDecoderDoes) {
  // Random strings of whole characters of every length, with a broken byte now and then, so that
  // every arrangement of them within sixteen-byte blocks comes up. Mostly ASCII and two-byte
  // letters, as prose is.
  const struct {
    const char* bytes;
    unsigned weight;
  } pieces[] = {{"a", 40},       {" ", 10},       {"\xD0\xB4", 20},    {"\xCF\x89", 10},
                {"\xDF\xBF", 4}, {"\xC2\x80", 4}, {"\xE2\x80\x9C", 4}, {"\xF0\x9F\x98\x80", 3},
                {"\x80", 1},     {"\xC0", 1},     {"\xFF", 1},         {"\xE2\x80", 1}};
  unsigned total = 0;
  for (const auto& piece : pieces) total += piece.weight;
  unsigned long long state = 7;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (int i = 0; i < round % 60; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      unsigned pick = static_cast<unsigned>(state >> 33) % total;
      const auto* piece = std::begin(pieces);
      while (pick >= piece->weight) pick -= piece++->weight;
      bytes += piece->bytes;
    }
    const std::u32string expected = decoded(bytes);
    for (const Path& path : kPaths) {
      const auto got = widened(path, bytes);
      if (!got) continue;
      ASSERT_EQ(*got, expected) << path.name << ": " << bytes;
    }
  }
}

}  // namespace
}  // namespace talmir
