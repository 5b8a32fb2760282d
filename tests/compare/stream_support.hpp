#pragma once
// Pulling the engine's lazy streams in tests.
#include <string>
#include <vector>

namespace talmir::textdiff::test_support {

// Pulls a lazy stream (anything with bool next(T&)) to its end.
template <class Stream, class T = std::u32string>
std::vector<T> drain(Stream&& stream) {
  std::vector<T> out;
  T item;
  while (stream.next(item)) out.push_back(item);
  return out;
}

}  // namespace talmir::textdiff::test_support
