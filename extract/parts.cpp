#include "extract/detail/parts.hpp"

#include <cstdint>
#include <cstring>

#include "text/utf8.hpp"

namespace talmir::parts {

void parse_member(const zipread::Archive& archive, std::string_view name,
                  const xmlstream::Vocabulary& vocabulary, xmlstream::Handler& handler,
                  const ExtractLimits& limits) {
  xmlstream::parse_into(
      static_cast<std::size_t>(archive.size_of(name)),
      [&](char* buf, std::size_t size) { return archive.read_into(name, buf, size); }, vocabulary, handler,
      limits);
}

namespace {

class FirstTextReader final : public xmlstream::Handler {
 public:
  FirstTextReader(std::size_t names, bool children_only) : found_(names), children_only_(children_only) {}

  void start(xmlstream::Tag tag, std::string_view, const char*) override {
    const std::size_t parent_depth = depth_++;
    taking_ = nullptr;
    if (parent_depth == 0 || (children_only_ && parent_depth != 1) || tag.name == xmlstream::kOther) return;
    FirstText& f = found_[tag.name];
    if (f.found) return;
    f.found = true;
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

void append_utf8(std::u32string& out, std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    // ASCII bytes never occur inside a multi-byte sequence, so the text splits at them.
    std::size_t j = i;
    for (std::uint64_t v; j + 8 <= n; j += 8) {
      std::memcpy(&v, bytes.data() + j, 8);
      if (v & 0x8080808080808080ULL) break;
    }
    while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      out.resize(at + (j - i));
      char32_t* q = out.data() + at;
      for (std::size_t k = i; k < j; ++k) *q++ = static_cast<unsigned char>(bytes[k]);
      i = j;
    }
    while (j < n && static_cast<unsigned char>(bytes[j]) >= 0x80) ++j;
    if (j > i) {
      utf8_decode_append(out, bytes.substr(i, j - i));
      i = j;
    }
  }
}

docxext::Properties properties_of(std::string_view xml, const xmlstream::Vocabulary& vocabulary,
                                  std::span<const std::u32string_view> labels, bool children_only,
                                  std::string_view what_lacks, const ExtractLimits& limits) {
  const auto found = first_texts(xml, vocabulary, children_only, limits);
  docxext::Properties props;
  props.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const xmlstream::Name& name = vocabulary.names[i];
    if (!found[i].found)
      throw ExtractError(std::string(what_lacks) + "{" + std::string(vocabulary.namespaces[name.ns]) + "}" +
                         std::string(name.local));
    std::optional<std::u32string> value;
    if (!found[i].text.empty()) utf8_decode_append(value.emplace(), found[i].text);
    props.emplace_back(std::u32string(labels[i]), std::move(value));
  }
  return props;
}

}  // namespace talmir::parts
