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
// it, nested paragraphs included. The texts are kept one after the other in document order, so
// each paragraph's text is one range of them, whatever the nesting, and no text is held twice.
class PartReader final : public xmlstream::Handler {
 public:
  void start(xmlstream::Tag tag, std::string_view, const char*) override {
    if (tag.name == kPara) {
      open_.push_back(paragraphs_.size());
      paragraphs_.push_back({texts_.size(), 0, code_points_, 0});
    }
    in_text_ = tag.name == kText;
  }
  void end(xmlstream::Tag tag) override {
    if (tag.name == kPara) {
      Paragraph& p = paragraphs_[open_.back()];
      open_.pop_back();
      p.end = texts_.size();
      p.cp_end = code_points_;
    }
    in_text_ = false;
  }
  void chars(std::string_view piece, xmlstream::Place place) override {
    if (!in_text_ || place != xmlstream::Place::Text) return;
    texts_.append(piece);
    code_points_ += count_code_points(piece);
  }

  // Appends one entry per paragraph, in document order (of their start tags).
  void entries(std::u32string_view prefix, std::u32string& out, bool& first_entry,
               const ExtractLimits& limits) const {
    // The part's entries are measured first, so that the text grows once for the whole part (as far
    // as the limit lets it grow; past that the loop below fails anyway).
    std::uint64_t room = 0;
    for (const Paragraph& p : paragraphs_)
      room += prefix.size() + 1 + (p.begin == p.end ? EMPTY_PARAGRAPH_MARK.size() : p.cp_end - p.cp_begin);
    out.reserve(out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(room, limits.max_document_text)));
    for (const Paragraph& p : paragraphs_) {
      // Bytes bound code points from above: check before building anything.
      const std::uint64_t need =
          prefix.size() + 1 + (p.begin == p.end ? EMPTY_PARAGRAPH_MARK.size() : p.end - p.begin);
      if (out.size() + need > limits.max_document_text)
        throw LimitError("document text is longer than the limit allows");
      if (!first_entry) out += U'\n';
      first_entry = false;
      out += prefix;
      if (p.begin == p.end)
        out += EMPTY_PARAGRAPH_MARK;
      else
        parts::append_utf8(out, std::string_view(texts_).substr(p.begin, p.end - p.begin));
    }
  }

 private:
  struct Paragraph {
    std::size_t begin, end;  // its text: texts_[begin, end)
    std::uint64_t cp_begin, cp_end;
  };
  std::string texts_;  // the texts of the text elements, in document order
  std::uint64_t code_points_ = 0;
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
  return parts::properties_of(xml, {kCoreNamespaces, kCore}, kCoreLabels, true, "core properties lack ", limits);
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
  // A missing part is skipped before it costs an exception.
  const bool have_props = archive.contains("docProps/core.xml") && guarded([&] {
                            converted = properties_text(get_doc_core(archive.read("docProps/core.xml"), limits));
                          });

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
      PartReader reader;
      parts::parse_member(archive, part.member, kWord, reader, limits);
      reader.entries(part.prefix, out, first_entry, limits);
    });
  }
  return out;
}

}  // namespace talmir::docxext
