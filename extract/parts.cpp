/*
 * Reads package members for the .docx and .odt readers. parse_member inflates a member straight
 * into the XML parser's buffer and charges its size to the installed watch for as long as the
 * parse lasts. first_texts and member_properties keep the text before the first child of the first
 * element of each vocabulary name, and labelled pairs those texts with their labels or reports the
 * first name that has no element. WideText holds decoded text in a realloc'd buffer and tells the
 * watch each time the text grows by HOLDING_STEP.
 */
#include "extract/detail/parts.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "text/utf8.hpp"

namespace talmir::parts {

void parse_member(const zipread::Archive& archive, std::string_view name,
                  const xmlstream::Vocabulary& vocabulary, xmlstream::Handler& handler,
                  const ExtractLimits& limits) {
  // The part is inflated whole into the parser's buffer, held while it is read: its bytes are told.
  const std::uint64_t part_bytes = archive.size_of(name);
  // The part's size is charged before it is inflated and given back on every exit, a throwing
  // parse included; copying is deleted so the refund happens exactly once.
  struct Told {
    std::int64_t bytes;
    explicit Told(std::int64_t b) : bytes(b) { extract_holding_changed(b); }
    ~Told() { extract_holding_changed(-bytes); }
    Told(const Told&) = delete;
    Told& operator=(const Told&) = delete;
  } told(static_cast<std::int64_t>(part_bytes));
  xmlstream::parse_into(
      static_cast<std::size_t>(part_bytes),
      [&](char* buf, std::size_t size) { return archive.read_into(name, buf, size); }, vocabulary, handler,
      limits);
}

std::size_t room_for_text(const zipread::Archive& archive, std::string_view name, const ExtractLimits& limits) {
  // The reserve is capped one past the limit, enough to show the limit was passed: a 100 MiB part
  // under the 64 MiB default reserves 64 MiB + 1 code points.
  return static_cast<std::size_t>(std::min(archive.size_of(name), limits.max_document_text + 1));
}

namespace {

class FirstTextReader final : public xmlstream::Handler {
 public:
  FirstTextReader(std::size_t names, bool children_only) : found_(names), children_only_(children_only) {}

  void start(xmlstream::Tag tag, std::string_view, const char*) override {
    const std::size_t parent_depth = depth_++;
    taking_ = nullptr;
    // The root itself never counts. With children_only only depth-1 elements count, and names
    // outside the vocabulary are skipped.
    if (parent_depth == 0 || (children_only_ && parent_depth != 1) || tag.name == xmlstream::kOther) return;
    FirstText& f = found_[tag.name];
    if (f.found) return;
    f.found = true;
    // Any child's start tag and any end tag clear taking_, so only text before the element's first
    // child is kept.
    taking_ = &f.text;
  }
  void end(xmlstream::Tag) override {
    --depth_;
    taking_ = nullptr;
  }
  void chars(std::string_view piece, xmlstream::Place place) override {
    if (taking_ && place == xmlstream::Place::Text) taking_->append(piece);
  }

  std::vector<FirstText> found_;

 private:
  const bool children_only_;
  std::size_t depth_ = 0;
  std::string* taking_ = nullptr;  // the text of the element opened last, when it is wanted
};

}  // namespace

std::vector<FirstText> first_texts(std::string_view xml, const xmlstream::Vocabulary& vocabulary,
                                   bool children_only, const ExtractLimits& limits) {
  FirstTextReader reader(vocabulary.names.size(), children_only);
  xmlstream::parse(xml, vocabulary, reader, limits);
  return std::move(reader.found_);
}

namespace {

// The properties found, each with its label; nullopt (missing set to the name lacking) when a
// name has no element.
std::optional<docxext::Properties> labelled(const std::vector<FirstText>& found,
                                            const xmlstream::Vocabulary& vocabulary,
                                            std::span<const std::u32string_view> labels,
                                            const xmlstream::Name*& missing) {
  // found is indexed by label, so labels must not outnumber the vocabulary's names. The first name
  // missing, in vocabulary order, is the one reported.
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (!found[i].found) {
      missing = &vocabulary.names[i];
      return std::nullopt;
    }
  docxext::Properties props;
  props.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::optional<std::u32string> value;
    // An element with no character data stays nullopt, which properties_text prints as "None".
    if (!found[i].text.empty()) utf8_decode_append(value.emplace(), found[i].text);
    props.emplace_back(std::u32string(labels[i]), std::move(value));
  }
  return props;
}

}  // namespace

void WideText::grow(std::size_t more) {
  // Doubling keeps the cost of growth to a constant per code point; realloc moves large blocks by
  // remapping their pages rather than copying them.
  const std::size_t cap = std::max({cap_ * 2, size_ + more, std::size_t{256}});
  // The byte count is checked before multiplying so it cannot overflow.
  if (cap > std::numeric_limits<std::size_t>::max() / sizeof(char32_t)) throw std::bad_alloc();
  void* grown = std::realloc(buf_, cap * sizeof(char32_t));
  if (!grown) throw std::bad_alloc();
  buf_ = static_cast<char32_t*>(grown);
  cap_ = cap;
}

void WideText::append(std::string_view utf8) {
  // Bytes bound code points from above, so room for one code point per byte plus the slack
  // utf8_widen needs is always enough.
  if (cap_ - size_ < utf8.size() + kUtf8WidenSlack) grow(utf8.size() + kUtf8WidenSlack);
  size_ = static_cast<std::size_t>(utf8_widen(utf8, buf_ + size_) - buf_);
  if (bytes() >= told_ + HOLDING_STEP) [[unlikely]]
    tell();
}

docxext::Properties properties_of(std::string_view xml, const xmlstream::Vocabulary& vocabulary,
                                  std::span<const std::u32string_view> labels, bool children_only,
                                  std::string_view what_lacks, const ExtractLimits& limits) {
  const xmlstream::Name* missing = nullptr;
  auto props = labelled(first_texts(xml, vocabulary, children_only, limits), vocabulary, labels, missing);
  // The message reads what_lacks followed by "{namespace-uri}local".
  if (!props)
    throw ExtractError(std::string(what_lacks) + "{" + std::string(vocabulary.namespaces[missing->ns]) + "}" +
                       std::string(missing->local));
  return std::move(*props);
}

std::optional<docxext::Properties> member_properties(const zipread::Archive& archive, std::string_view name,
                                                     const xmlstream::Vocabulary& vocabulary,
                                                     std::span<const std::u32string_view> labels,
                                                     bool children_only, const ExtractLimits& limits) {
  FirstTextReader reader(vocabulary.names.size(), children_only);
  // Unlike properties_of, a missing element yields nullopt rather than an exception, and the
  // caller then leaves out the properties block.
  parse_member(archive, name, vocabulary, reader, limits);
  const xmlstream::Name* missing = nullptr;
  return labelled(reader.found_, vocabulary, labels, missing);
}

}  // namespace talmir::parts
