#include "extract/docxext.hpp"

#include <algorithm>
#include <array>

#include "extract/cfb.hpp"
#include "extract/detail/marks.hpp"
#include "extract/detail/parts.hpp"
#include "extract/detail/zipread.hpp"
#include "extract/errors.hpp"
#include "text/utf8.hpp"

namespace talmir::docxext {

namespace {

using parts::guarded;

constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kCp = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kDcTerms = "http://purl.org/dc/terms/";
constexpr std::array<std::string_view, 3> kCoreNamespaces{kDc, kCp, kDcTerms};

// The core properties in their order: the names of the vocabulary, with the labels beside them.
constexpr std::array<xmlstream::Name, 9> kCore{{
    {0, "title"},
    {0, "subject"},
    {0, "creator"},
    {1, "keywords"},
    {0, "description"},
    {1, "lastModifiedBy"},
    {1, "revision"},
    {2, "created"},
    {2, "modified"},
}};
constexpr std::array<std::u32string_view, 9> kCoreLabels{
    U"НАЗВАНИЕ",     U"ТЕМА",    U"АВТОР",   U"КЛЮЧЕВЫЕ СЛОВА", U"ОПИСАНИЕ",
    U"КЕМ ИЗМЕНЕНО", U"РЕВИЗИЯ", U"СОЗДАНО", U"ИЗМЕНЕНО",
};

constexpr xmlstream::Vocabulary kCoreVocabulary{kCoreNamespaces, kCore};

constexpr std::array<std::string_view, 1> kWordNamespaces{
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main"};
constexpr std::uint16_t kPara = 0, kText = 1;
constexpr std::array<xmlstream::Name, 2> kWordNames{{{0, "p"}, {0, "t"}}};
constexpr xmlstream::Vocabulary kWord{kWordNamespaces, kWordNames};

struct PartName {
  std::string_view member;
  std::u32string_view prefix;
};

constexpr std::array<PartName, 7> kParts{{
    {"word/document.xml", U""},
    {"word/header1.xml", U"Header 1 : "},
    {"word/footer1.xml", U"Footer 1 : "},
    {"word/header2.xml", U"Header 2 : "},
    {"word/footer2.xml", U"Footer 2 : "},
    {"word/header3.xml", U"Header 3 : "},
    {"word/footer3.xml", U"Footer 3 : "},
}};

// The paragraphs of a part and their text. A paragraph's text is that of every text element below
// it, nested paragraphs included. The texts are kept, decoded, one after the other in document
// order, so each paragraph's text is one range of them, whatever the nesting, and no text is held
// twice. Text outside every paragraph is never written and not kept.
class PartReader final : public xmlstream::Handler {
 public:
  // Nested paragraphs write their text once more for each paragraph around them, so a part whose
  // kept text passes the document's limit is refused whatever else it holds: past that the texts
  // stop growing and entries() fails.
  explicit PartReader(const ExtractLimits& limits) : limits_(limits) {}

  void start(xmlstream::Tag tag, std::string_view, const char*) override {
    if (tag.name == kPara) {
      open_.push_back(paragraphs_.size());
      paragraphs_.push_back({bytes_, 0, texts_.size(), 0});
    }
    in_text_ = tag.name == kText && !open_.empty();
  }
  void end(xmlstream::Tag tag) override {
    if (tag.name == kPara) {
      Paragraph& p = paragraphs_[open_.back()];
      open_.pop_back();
      p.end = bytes_;
      p.cp_end = texts_.size();
    }
    in_text_ = false;
  }
  void chars(std::string_view piece, xmlstream::Place place) override {
    if (!in_text_ || place != xmlstream::Place::Text || over_) return;
    bytes_ += piece.size();
    texts_.append(piece);
    over_ = texts_.size() > limits_.max_document_text;
  }

  void reserve(std::size_t n) { texts_.reserve(n); }

  // Appends one entry per paragraph, in document order (of their start tags).
  void entries(std::u32string_view prefix, std::u32string& out, bool& first_entry) const {
    if (over_) throw LimitError("document text is longer than the limit allows");
    // The part's entries are measured first, so that the text grows once for the whole part (as far
    // as the limit lets it grow; past that the loop below fails anyway).
    std::uint64_t room = 0;
    for (const Paragraph& p : paragraphs_)
      room += prefix.size() + 1 + (p.begin == p.end ? EMPTY_PARAGRAPH_MARK.size() : p.cp_end - p.cp_begin);
    parts::reserve_told(out, static_cast<std::size_t>(std::min<std::uint64_t>(room, limits_.max_document_text)));
    for (const Paragraph& p : paragraphs_) {
      // Bytes bound code points from above: check before building anything.
      const std::uint64_t need =
          prefix.size() + 1 + (p.begin == p.end ? EMPTY_PARAGRAPH_MARK.size() : p.end - p.begin);
      if (out.size() + need > limits_.max_document_text)
        throw LimitError("document text is longer than the limit allows");
      if (!first_entry) out += U'\n';
      first_entry = false;
      out += prefix;
      if (p.begin == p.end)
        out += EMPTY_PARAGRAPH_MARK;
      else
        out += texts_.view(p.cp_begin, p.cp_end);
    }
  }

 private:
  struct Paragraph {
    std::uint64_t begin, end;      // its text, in bytes of UTF-8 from the start of the part's texts
    std::size_t cp_begin, cp_end;  // and in code points: texts_[cp_begin, cp_end)
  };
  const ExtractLimits& limits_;
  parts::WideText texts_;  // the texts of the text elements inside paragraphs, in document order
  std::uint64_t bytes_ = 0;
  bool over_ = false;  // the texts passed the limit
  std::vector<Paragraph> paragraphs_;
  std::vector<std::size_t> open_;  // the paragraphs whose end tag is still to come
  bool in_text_ = false;           // the element opened last is a text element and has no child yet
};

// Office saves a document with a password as a compound file whose EncryptedPackage stream holds
// the encrypted ZIP package; it is told apart here from mere damage.
bool is_encrypted_package(std::string_view bytes) {
  static constexpr std::string_view kCompoundSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  if (bytes.substr(0, kCompoundSignature.size()) != kCompoundSignature) return false;
  cfb::cfb file;
  file.borrow(bytes);
  try {
    return file.parse() && file.getRootStreamIdByName(U"EncryptedPackage").has_value();
  } catch (const ExtractError&) {
    return false;  // a damaged compound file is no package either: the ZIP reader says so
  }
}

}  // namespace

Properties get_doc_core(std::string_view xml, const ExtractLimits& limits) {
  return parts::properties_of(xml, kCoreVocabulary, kCoreLabels, true, "core properties lack ", limits);
}

std::u32string properties_text(const Properties& props) {
  std::u32string out;
  for (const auto& [label, value] : props) {
    out += label;
    out += U": ";
    out += value ? *value : std::u32string(U"None");
    out += U'\n';
  }
  return out;
}

std::u32string get_docx_text(std::string_view package, const ExtractLimits& limits) {
  if (is_encrypted_package(package)) throw EncryptedError("the document is encrypted");
  const zipread::Archive archive(package, limits);

  std::u32string converted;
  // A missing part is skipped before it costs an exception; an incomplete one (a name without an
  // element) means no properties block.
  std::optional<Properties> props;
  const bool have_props = archive.contains("docProps/core.xml") && guarded([&] {
                            props = parts::member_properties(archive, "docProps/core.xml", kCoreVocabulary,
                                                             kCoreLabels, true, limits);
                          }) &&
                          props;
  if (have_props) converted = properties_text(*props);

  // The entries go straight into the result: one line feed between two entries, none after the
  // last. A part fails only while it is read or parsed, before any of its entries is written.
  std::u32string out;
  if (have_props) {
    out += U"-----\n";
    out += converted;
    out += U"-----\n";
  }
  bool first_entry = true;
  for (const auto& part : kParts) {
    if (!archive.contains(part.member)) continue;
    guarded([&] {
      PartReader reader(limits);
      reader.reserve(parts::room_for_text(archive, part.member, limits));
      parts::parse_member(archive, part.member, kWord, reader, limits);
      reader.entries(part.prefix, out, first_entry);
    });
  }
  return out;
}

}  // namespace talmir::docxext
