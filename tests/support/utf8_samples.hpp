#pragma once
// UTF-8 that any decoder of the project must read as the lenient decoder does: plain and mixed
// scripts, ill-formed bytes, and the edges of the sixteen-byte blocks the fast decoder reads.
#include <string>
#include <vector>

namespace talmir::test {

inline const std::vector<std::string>& utf8_samples() {
  static const std::vector<std::string> samples = {
      "",
      "plain ASCII longer than eight bytes",
      "\xD0\xB4\xD0\xBE\xD0\xB3\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80 \xD0\xB2 \xD1\x81\xD0\xB8\xD0\xBB\xD0\xB5",
      "mixed: abcdefgh\xE2\x80\x8E"
      "abcdefghij\xF0\x9F\x98\x80z",
      "ill-formed \xC3 here \x80\x80 and \xED\xA0\x80 and at the end \xE2\x80",
      // An overlong pair amid a run of two-byte characters.
      "\xD0\xB4\xD0\xB4\xC1\x81\xD0\xB4\xD0\xB4\xD0\xB4\xD0\xB4\xC0\x80\xD0\xB4",
      // Sixteen-byte blocks: letters and spaces mixed, a character split by the block's end, and
      // each kind of fault inside a block.
      "\xCE\xB7 \xCE\xBA\xCF\x8C\xCF\x81\xCE\xB7, \xCF\x84\xCE\xBF\xCF\x85 \xCE\x9F\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xAD\xCF\x89\xCF\x82.",
      "abcdefghijklmno\xD0\xB4"
      "abcdefghijklmnopq",
      "abcdefghijklmn\xD0\xB4\xD0\xB4"
      "abcdefghijklmnopq",
      "abcdefgh\xD0ijklmnopqrstuvwxyz",
      "abcdefgh\x80ijklmnopqrstuvwxyz",
      "abcdefgh\xC1\xBFijklmnopqrstuvwxyz",
      "abcdefgh\xD0\xB4\xB4ijklmnopqrstuvwxyz",
      "abc \xE2\x80\x9C\xD0\xB4\xD0\xB4\xE2\x80\x9D \xF0\x9F\x98\x80 \xED\xA0\x80 \xF4\x90\x80\x80 qrstuvwxyz",
      "abcdefghijklmnop\xD0",
  };
  return samples;
}

}  // namespace talmir::test
