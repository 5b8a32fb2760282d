#pragma once
// What the package readers (.docx, .odt) share: a member parsed straight out of the archive, and
// the guard around the parts a document may lack or carry damaged. Internal to extract/.
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/detail/xmlstream.hpp"
#include "extract/detail/zipread.hpp"
#include "extract/docxext.hpp"
#include "extract/errors.hpp"
#include "extract/limits.hpp"
#include "extract/watch.hpp"
#include "text/utf8.hpp"

namespace talmir::parts {

// Inflates a member straight into the parser's buffer and reads it with the handler.
void parse_member(const zipread::Archive& archive, std::string_view name,
                  const xmlstream::Vocabulary& vocabulary, xmlstream::Handler& handler,
                  const ExtractLimits& limits);

// Room enough for the text of a member in most documents: its character data rarely outgrows its
// bytes, and a reader keeps no more than the document's limit.
std::size_t room_for_text(const zipread::Archive& archive, std::string_view name, const ExtractLimits& limits);

// What a reading of first_texts found of one name.
struct FirstText {
  bool found = false;
  std::string text;  // character data before the element's first child
};

// For each name of the vocabulary, the first element of that name below the root of the document
// xml: among the root's children only (children_only), else at any depth.
std::vector<FirstText> first_texts(std::string_view xml, const xmlstream::Vocabulary& vocabulary,
                                   bool children_only, const ExtractLimits& limits);

// The properties of a properties part: for each name of the vocabulary, in its order, the label
// beside it and the text of the first element of that name (as first_texts finds it; nullopt when
// that text is empty). Throws ExtractError, what_lacks followed by "{uri}local", when there is none.
docxext::Properties properties_of(std::string_view xml, const xmlstream::Vocabulary& vocabulary,
                                  std::span<const std::u32string_view> labels, bool children_only,
                                  std::string_view what_lacks, const ExtractLimits& limits);

// properties_of for a member of the archive, inflated straight into the parser; nullopt where
// properties_of would throw for a name without an element (a document often lacks one, and then
// simply has no properties).
std::optional<docxext::Properties> member_properties(const zipread::Archive& archive, std::string_view name,
                                                     const xmlstream::Vocabulary& vocabulary,
                                                     std::span<const std::u32string_view> labels,
                                                     bool children_only, const ExtractLimits& limits);

// Text decoded from UTF-8 piece by piece as the parser hands it over, each byte read once
// (utf8_widen). Room is made ahead for as many code points as a piece has bytes (never fewer) and
// is neither zero-filled nor copied into on the way: a piece costs no allocation of its own.
class WideText {
 public:
  WideText() = default;
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  ~WideText() {
    std::free(buf_);
    if (told_) extract_holding_changed(-told_);
  }

  // Room for n code points at once, for a reader that knows how large its text may grow (the
  // inflated size of its part): only what is written is ever touched.
  void reserve(std::size_t n) {
    if (n + kUtf8WidenSlack > cap_) grow(n + kUtf8WidenSlack - size_);
  }
  void append(std::string_view utf8);
  void push(char32_t c) {
    if (size_ == cap_) grow(1);
    buf_[size_++] = c;
    if (bytes() >= told_ + HOLDING_STEP) [[unlikely]]
      tell();
  }
  std::size_t size() const { return size_; }
  std::u32string_view view(std::size_t from, std::size_t to) const {
    return std::u32string_view(buf_ + from, to - from);
  }

 private:
  void grow(std::size_t more);
  std::int64_t bytes() const { return static_cast<std::int64_t>(size_ * sizeof(char32_t)); }
  // Tells the extraction's watch how much more text there is since it was last told (only what
  // is written: the room reserved ahead is never touched until then).
  void tell() {
    extract_holding_changed(bytes() - told_);
    told_ = bytes();
  }
  char32_t* buf_ = nullptr;  // cap_ code points, the first size_ of them the text
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
  std::int64_t told_ = 0;  // what the watch has been told this text holds
};

// Makes room in a document's text for `more` code points, telling the extraction's watch of the
// new room before it is taken and of the old once it is let go. The room is exactly what is asked:
// std::u32string's own reserve may double it, which for a header after a long body would copy the
// body into twice its room.
inline void reserve_told(std::u32string& text, std::size_t more) {
  const std::size_t want = text.size() + more;
  const std::size_t had = text.capacity();
  if (want <= had) return;
  extract_holding_changed(static_cast<std::int64_t>(4 * want));
  {
    std::u32string grown;
    grown.reserve(want);
    grown.append(text);
    text.swap(grown);
  }
  extract_holding_changed(-static_cast<std::int64_t>(4 * had));
}

// Runs an optional step; a limit (or memory) failure, or the watch's stop, is the whole document's
// failure and goes on, anything else abandons just this step.
template <class F>
bool guarded(F&& f) {
  try {
    f();
    return true;
  } catch (const LimitError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ExtractWatch::Stop&) {
    throw;
  } catch (...) {
    return false;
  }
}

}  // namespace talmir::parts
