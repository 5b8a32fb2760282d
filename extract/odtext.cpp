#include "extract/odtext.hpp"

#include <array>

#include "extract/detail/parts.hpp"
#include "extract/errors.hpp"
#include "text/utf8.hpp"

namespace talmir::odtext {

namespace {

constexpr std::array<std::string_view, 4> kNamespaces{
    "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "http://purl.org/dc/elements/1.1/",
    "urn:oasis:names:tc:opendocument:xmlns:meta:1.0",
};
constexpr std::uint16_t kTextNs = 0, kOfficeNs = 1, kDcNs = 2, kMetaNs = 3;

// The properties in their order: the names of meta.xml's vocabulary, with the labels beside them.
constexpr std::array<xmlstream::Name, 7> kMeta{{
    {kDcNs, "title"},
    {kDcNs, "subject"},
    {kDcNs, "creator"},
    {kMetaNs, "initial-creator"},
    {kMetaNs, "editing-cycles"},
    {kMetaNs, "creation-date"},
    {kDcNs, "date"},
}};
constexpr std::array<std::u32string_view, 7> kMetaLabels{
    U"НАЗВАНИЕ", U"ТЕМА", U"КЕМ ИЗМЕНЕНО", U"АВТОР", U"РЕВИЗИЯ", U"СОЗДАНО", U"ИЗМЕНЕНО",
};

constexpr xmlstream::Vocabulary kMetaVocabulary{kNamespaces, kMeta};

constexpr std::uint16_t kP = 0, kH = 1, kSpan = 2, kS = 3, kBody = 4;
constexpr std::array<xmlstream::Name, 5> kContentNames{{
    {kTextNs, "p"},
    {kTextNs, "h"},
    {kTextNs, "span"},
    {kTextNs, "s"},
    {kOfficeNs, "body"},
}};
constexpr xmlstream::Vocabulary kContent{kNamespaces, kContentNames};

bool is_paragraph(xmlstream::Tag tag) { return tag.name == kP || tag.name == kH; }

// The body text of content.xml, read in one pass as UTF-8 where every paragraph marker is a line
// feed. Below the office body (the first child of the root of that name): a marker at the start of
// every paragraph and heading, the text of paragraphs, headings and spans, the text of every other
// element of the text namespace that lies inside a paragraph or heading at any depth (hyperlinks,
// fields, references), one space per space element, and the tail of every element, the body's own
// included. Of every run of consecutive markers only the first is written.
class ContentReader final : public xmlstream::Handler {
 public:
  explicit ContentReader(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}

  void start(xmlstream::Tag tag, std::string_view, const char*) override {
    const std::size_t parent_depth = depth_++;
    take_text_ = false;
    take_tail_ = false;
    if (body_depth_ == 0) {
      if (parent_depth == 1 && tag.name == kBody && !body_seen_) body_seen_ = true, body_depth_ = depth_;
      return;
    }
    if (is_paragraph(tag)) {
      if (!last_was_marker_) add_marker();
      last_was_marker_ = true;
      ++inside_;
      take_text_ = true;
    } else if (tag.name == kSpan) {
      take_text_ = true;
    } else if (tag.name == kS) {
      add(" ");
    } else {
      // Inside paragraphs the text of hyperlinks, references, sequence numbers and note citations
      // is what the reader sees. Outside them text elements hold templates and declarations.
      take_text_ = inside_ > 0 && tag.ns == kTextNs;
    }
  }
  void end(xmlstream::Tag tag) override {
    take_text_ = false;
    take_tail_ = body_depth_ != 0;
    if (depth_-- == body_depth_) body_depth_ = 0;
    if (take_tail_ && is_paragraph(tag)) --inside_;
  }
  void chars(std::string_view piece, xmlstream::Place place) override {
    if (place == xmlstream::Place::Text ? take_text_ : take_tail_) add(piece);
  }

  bool body_seen_ = false;
  // The text, decoded, and its length in bytes of UTF-8 (which bound its code points from above).
  // Past max_bytes the text is certain to be refused once the part has been read; it stops growing.
  parts::WideText text_;
  std::uint64_t bytes_ = 0;

 private:
  void add(std::string_view piece) {
    bytes_ += piece.size();
    if (bytes_ <= max_bytes_) text_.append(piece);
    last_was_marker_ = false;
  }
  void add_marker() {
    if (++bytes_ <= max_bytes_) text_.push(U'\n');
  }

  const std::uint64_t max_bytes_;

  std::size_t depth_ = 0;       // elements open
  std::size_t body_depth_ = 0;  // the body's depth while it is open, else 0
  std::size_t inside_ = 0;      // paragraphs and headings open
  bool take_text_ = false;      // the text of the element opened last is wanted
  bool take_tail_ = false;      // the tail of the element closed last is wanted
  bool last_was_marker_ = false;
};

}  // namespace

Properties get_odt_core(std::string_view xml, const ExtractLimits& limits) {
  return parts::properties_of(xml, kMetaVocabulary, kMetaLabels, false, "meta.xml lacks ", limits);
}

OdfReader::OdfReader(std::string_view package, const ExtractLimits& limits)
    : filename(package), limits_(limits), m_odf(std::make_unique<zipread::Archive>(package, limits)) {}

void OdfReader::showManifest() {
  // Reads every member's record and keeps nothing, like a listing nobody looks at.
  std::uint64_t seen = 0;
  for (const auto& e : m_odf->entries()) seen += e.name.size() + e.size + e.comp_size;
  static_cast<void>(seen);
}

std::u32string OdfReader::getContents() {
  ContentReader content(limits_.max_document_text);
  content.text_.reserve(parts::room_for_text(*m_odf, "content.xml", limits_));
  parts::parse_member(*m_odf, "content.xml", kContent, content, limits_);

  std::u32string converted;
  // An incomplete or unreadable meta.xml means no properties block.
  std::optional<Properties> props;
  const bool have_props =
      m_odf->contains("meta.xml") && parts::guarded([&] {
        props = parts::member_properties(*m_odf, "meta.xml", kMetaVocabulary, kMetaLabels, false, limits_);
      }) &&
      props;
  if (have_props) converted = docxext::properties_text(*props);

  if (!content.body_seen_) throw ExtractError("content.xml has no office:body below its root");

  // Every marker is a bare line feed: a line of its own would be the most frequent line of the
  // text, which the line matcher sets aside, and then a heading that occurs twice pulls the whole
  // alignment away from the edits.
  const std::uint64_t bound =
      (have_props ? 12 + converted.size() : 0) + content.bytes_;  // bytes bound code points from above
  if (bound > limits_.max_document_text) throw LimitError("document text is longer than the limit allows");

  std::u32string out;
  parts::reserve_told(out, (have_props ? 12 + converted.size() : 0) + content.text_.size());
  if (have_props) {
    out += U"-----\n";
    out += converted;
    out += U"-----\n";
  }
  out += content.text_.view(0, content.text_.size());
  return out;
}

}  // namespace talmir::odtext
