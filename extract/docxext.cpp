#include "extract/docxext.hpp"

#include <algorithm>
#include <array>

#include "extract/cfb.hpp"
#include "extract/errors.hpp"
#include "extract/marks.hpp"
#include "extract/parts.hpp"
#include "extract/xmltree.hpp"
#include "extract/zipread.hpp"
#include "text/utf8.hpp"

namespace talmir::docxext {

namespace {

using parts::guarded;
using parts::member_tree;
using xmltree::Id;
using xmltree::npos;
using xmltree::Tree;

struct Property {
  std::u32string_view label;
  std::string_view element;
};

constexpr std::array<Property, 9> kCore{{
    {U"НАЗВАНИЕ", "{http://purl.org/dc/elements/1.1/}title"},
    {U"ТЕМА", "{http://purl.org/dc/elements/1.1/}subject"},
    {U"АВТОР", "{http://purl.org/dc/elements/1.1/}creator"},
    {U"КЛЮЧЕВЫЕ СЛОВА", "{http://schemas.openxmlformats.org/package/2006/metadata/core-properties}keywords"},
    {U"ОПИСАНИЕ", "{http://purl.org/dc/elements/1.1/}description"},
    {U"КЕМ ИЗМЕНЕНО", "{http://schemas.openxmlformats.org/package/2006/metadata/core-properties}lastModifiedBy"},
    {U"РЕВИЗИЯ", "{http://schemas.openxmlformats.org/package/2006/metadata/core-properties}revision"},
    {U"СОЗДАНО", "{http://purl.org/dc/terms/}created"},
    {U"ИЗМЕНЕНО", "{http://purl.org/dc/terms/}modified"},
}};

constexpr std::string_view kPara = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}p";
constexpr std::string_view kText = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}t";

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

std::optional<std::u32string> value_of(const Tree& t, Id e) {
  if (t.text(e).empty()) return std::nullopt;
  std::u32string v;
  utf8_decode_append(v, t.text(e));
  return v;
}

// Appends one entry per paragraph of the part, in document order. A paragraph's text is that of
// every text element below it, nested paragraphs included; each paragraph's text elements form a
// contiguous run of all text elements, so deep nesting costs no repeated scan.
void part_entries(const Tree& t, std::u32string_view prefix, std::u32string& out, bool& first_entry,
                  const ExtractLimits& limits) {
  const Id para = t.name_id(kPara);
  if (para == npos) return;
  const Id text = t.name_id(kText);
  std::vector<Id> texts;                // text elements with character data, in document order
  std::vector<std::uint64_t> sizes{0};  // prefix sums of their sizes in bytes
  std::vector<std::uint64_t> chars{0};  // and in code points
  if (text != npos) {
    t.visit(t.root(), [&](Id e) {
      if (t.is(e, text) && !t.text(e).empty()) {
        texts.push_back(e);
        sizes.push_back(sizes.back() + t.text(e).size());
        chars.push_back(chars.back() + count_code_points(t.text(e)));
      }
    });
  }
  // The part's entries are measured first, so that the text grows once for the whole part (as far
  // as the limit lets it grow; past that the loop below fails anyway).
  std::uint64_t room = 0;
  t.visit(t.root(), [&](Id e) {
    if (!t.is(e, para)) return;
    const auto first = std::lower_bound(texts.begin(), texts.end(), e + 1) - texts.begin();
    const auto last = std::lower_bound(texts.begin(), texts.end(), t.end(e)) - texts.begin();
    room += prefix.size() + 1 +
            (first == last ? EMPTY_PARAGRAPH_MARK.size()
                           : chars[static_cast<std::size_t>(last)] - chars[static_cast<std::size_t>(first)]);
  });
  out.reserve(out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(room, limits.max_document_text)));
  t.visit(t.root(), [&](Id e) {
    if (!t.is(e, para)) return;
    const auto first = std::lower_bound(texts.begin(), texts.end(), e + 1) - texts.begin();
    const auto last = std::lower_bound(texts.begin(), texts.end(), t.end(e)) - texts.begin();
    // Bytes bound code points from above: check before building anything.
    const std::uint64_t bytes = sizes[static_cast<std::size_t>(last)] - sizes[static_cast<std::size_t>(first)];
    const std::uint64_t need = prefix.size() + 1 + (first == last ? EMPTY_PARAGRAPH_MARK.size() : bytes);
    if (out.size() + need > limits.max_document_text)
      throw LimitError("document text is longer than the limit allows");
    if (!first_entry) out += U'\n';
    first_entry = false;
    out += prefix;
    if (first == last) {
      out += EMPTY_PARAGRAPH_MARK;
    } else {
      for (auto k = first; k < last; ++k) utf8_decode_append(out, t.text(texts[static_cast<std::size_t>(k)]));
    }
  });
}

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
  const Tree t = Tree::parse(xml, limits);
  Properties props;
  props.reserve(kCore.size());
  for (const auto& p : kCore) {
    const Id e = t.find_child(t.root(), p.element);
    if (e == npos) throw ExtractError("core properties lack " + std::string(p.element));
    props.emplace_back(std::u32string(p.label), value_of(t, e));
  }
  return props;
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
  const bool have_props =
      guarded([&] { converted = properties_text(get_doc_core(archive.read("docProps/core.xml"), limits)); });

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
    guarded([&] {
      const Tree t = member_tree(archive, part.member, limits);
      part_entries(t, part.prefix, out, first_entry, limits);
    });
  }
  return out;
}

}  // namespace talmir::docxext
