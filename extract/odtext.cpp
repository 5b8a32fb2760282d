#include "extract/odtext.hpp"

#include <array>

#include "extract/errors.hpp"
#include "extract/parts.hpp"
#include "text/utf8.hpp"

namespace talmir::odtext {

namespace {

using parts::member_tree;
using xmltree::Id;
using xmltree::npos;
using xmltree::Tree;

#define TALMIR_NS_DC "{http://purl.org/dc/elements/1.1/}"
#define TALMIR_NS_META "{urn:oasis:names:tc:opendocument:xmlns:meta:1.0}"
#define TALMIR_NS_TEXT "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
#define TALMIR_NS_OFFICE "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"

struct Property {
  std::u32string_view label;
  std::string_view element;
};

constexpr std::array<Property, 7> kMeta{{
    {U"НАЗВАНИЕ", TALMIR_NS_DC "title"},
    {U"ТЕМА", TALMIR_NS_DC "subject"},
    {U"КЕМ ИЗМЕНЕНО", TALMIR_NS_DC "creator"},
    {U"АВТОР", TALMIR_NS_META "initial-creator"},
    {U"РЕВИЗИЯ", TALMIR_NS_META "editing-cycles"},
    {U"СОЗДАНО", TALMIR_NS_META "creation-date"},
    {U"ИЗМЕНЕНО", TALMIR_NS_DC "date"},
}};

constexpr std::string_view kP = TALMIR_NS_TEXT "p";
constexpr std::string_view kH = TALMIR_NS_TEXT "h";
constexpr std::string_view kSpan = TALMIR_NS_TEXT "span";
constexpr std::string_view kS = TALMIR_NS_TEXT "s";
constexpr std::string_view kBody = TALMIR_NS_OFFICE "body";

constexpr std::string_view kTextNs = TALMIR_NS_TEXT;

#undef TALMIR_NS_DC
#undef TALMIR_NS_META
#undef TALMIR_NS_TEXT
#undef TALMIR_NS_OFFICE

constexpr std::string_view kSpace = " ";

}  // namespace

Properties get_odt_core(std::string_view xml, const ExtractLimits& limits) {
  const Tree t = Tree::parse(xml, limits);
  Properties props;
  props.reserve(kMeta.size());
  for (const auto& p : kMeta) {
    const Id e = t.find_descendant(t.root(), p.element);
    if (e == npos) throw ExtractError("meta.xml lacks " + std::string(p.element));
    std::optional<std::u32string> value;
    if (!t.text(e).empty()) {
      value.emplace();
      utf8_decode_append(*value, t.text(e));
    }
    props.emplace_back(std::u32string(p.label), std::move(value));
  }
  return props;
}

void explore_element(const Tree& t, Id element, std::vector<std::string_view>& out) {
  const Id p = t.name_id(kP), h = t.name_id(kH), span = t.name_id(kSpan), s = t.name_id(kS);
  auto is_paragraph = [&](Id e) { return (p != npos && t.is(e, p)) || (h != npos && t.is(e, h)); };
  std::vector<Id> open;    // elements entered whose tail is still due
  std::size_t inside = 0;  // paragraphs and headings among them
  auto close_until = [&](Id next) {
    while (!open.empty() && t.end(open.back()) <= next) {
      if (!t.tail(open.back()).empty()) out.push_back(t.tail(open.back()));
      if (is_paragraph(open.back())) --inside;
      open.pop_back();
    }
  };
  for (Id e = element, stop = t.end(element); e < stop; ++e) {
    close_until(e);
    if (is_paragraph(e)) {
      out.emplace_back();
      if (!t.text(e).empty()) out.push_back(t.text(e));
      ++inside;
    } else if (span != npos && t.is(e, span)) {
      if (!t.text(e).empty()) out.push_back(t.text(e));
    } else if (s != npos && t.is(e, s)) {
      out.push_back(kSpace);
    } else if (inside > 0 && !t.text(e).empty() && t.tag(e).starts_with(kTextNs)) {
      // Inside paragraphs the text of hyperlinks, references, sequence numbers and note citations
      // is what the reader sees. Outside them text elements hold templates and declarations.
      out.push_back(t.text(e));
    }
    open.push_back(e);
  }
  close_until(npos);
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
  const Tree t = member_tree(*m_odf, "content.xml", limits_);
  const Id office = t.find_child(t.root(), kBody);

  std::u32string converted;
  // An incomplete or unreadable meta.xml means no properties block.
  const bool have_props = parts::guarded(
      [&] { converted = docxext::properties_text(get_odt_core(m_odf->read("meta.xml"), limits_)); });

  if (office == npos) throw ExtractError("content.xml has no office:body below its root");
  std::vector<std::string_view> extractedtext;
  explore_element(t, office, extractedtext);

  // Of every run of consecutive paragraph markers only the first remains.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < extractedtext.size(); ++i) {
    if (extractedtext[i].empty() && kept > 0 && extractedtext[kept - 1].empty()) continue;
    extractedtext[kept++] = extractedtext[i];
  }
  extractedtext.resize(kept);

  // Every marker becomes a bare line feed: a line of its own would be the most frequent line of the
  // text, which the line matcher sets aside, and then a heading that occurs twice pulls the whole
  // alignment away from the edits.
  std::uint64_t bound = have_props ? 12 + converted.size() : 0;  // bytes bound code points from above
  for (const auto piece : extractedtext) bound += piece.empty() ? 1 : piece.size();
  if (bound > limits_.max_document_text) throw LimitError("document text is longer than the limit allows");

  std::u32string out;
  out.reserve(static_cast<std::size_t>(bound));
  if (have_props) {
    out += U"-----\n";
    out += converted;
    out += U"-----\n";
  }
  for (const auto piece : extractedtext) {
    if (piece.empty())
      out += U'\n';
    else
      utf8_decode_append(out, piece);
  }
  return out;
}

}  // namespace talmir::odtext
