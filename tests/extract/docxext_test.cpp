/*
 * Checks get_docx_text, get_doc_core and properties_text on ZIP packages built in memory. The
 * cases cover the core-properties block that leads the text, the body's paragraphs, headers and
 * footers 1 to 3 in a fixed order, and how empty, broken, oversized or deeply nested parts are
 * handled. text_of() zips the given members and extracts them. core_xml(), part() and P() write
 * the XML, so each case states only what differs, and the corpus tests run real files through the
 * same entry point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "extract/detail/marks.hpp"
#include "extract/detail/xmlstream.hpp"
#include "extract/detail/zipread.hpp"
#include "extract/docxext.hpp"
#include "extract/errors.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/zip_builder.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir::docxext {
namespace {

using test::ZipBuilder;
const std::u32string M(EMPTY_PARAGRAPH_MARK);

// Elements count only in this namespace, matched by URI; the strict-namespace case uses the same
// local names and gives no text.
constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// docProps/core.xml with the nine properties; an element given as nullptr is left out, and an
// element's content is inserted as raw XML.
std::string core_xml(std::map<std::string, const char*> content = {}) {
  // The block lines always come in this order, whatever order the overrides map lists them in.
  const std::pair<const char*, const char*> all[] = {
      {"dc:title", "Title"},
      {"dc:subject", "Subject"},
      {"dc:creator", "Author"},
      {"cp:keywords", "Keys"},
      {"dc:description", "Description"},
      {"cp:lastModifiedBy", "Editor"},
      {"cp:revision", "7"},
      {"dcterms:created", "2020-01-02T03:04:05Z"},
      {"dcterms:modified", "2021-06-07T08:09:10Z"},
  };
  std::string xml =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"
      "<cp:coreProperties xmlns:cp='http://schemas.openxmlformats.org/package/2006/metadata/core-properties' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:dcterms='http://purl.org/dc/terms/'>";
  for (const auto& [tag, value] : all) {
    const auto it = content.find(tag);
    const char* v = it == content.end() ? value : it->second;
    // A nullptr override leaves the element out; any other value, even an empty one, is written as
    // raw XML content.
    if (v) xml += std::string("<") + tag + ">" + v + "</" + tag + ">";
  }
  return xml + "</cp:coreProperties>";
}

// Dashes, nine label lines in core_xml's order, then dashes again, each ending in a line feed, so
// body text follows on the next line with no separator of its own.
const std::u32string kBlock =
    U"-----\nНАЗВАНИЕ: Title\nТЕМА: Subject\nАВТОР: Author\nКЛЮЧЕВЫЕ СЛОВА: Keys\nОПИСАНИЕ: Description\n"
    U"КЕМ ИЗМЕНЕНО: Editor\nРЕВИЗИЯ: 7\nСОЗДАНО: 2020-01-02T03:04:05Z\nИЗМЕНЕНО: 2021-06-07T08:09:10Z\n-----\n";

// Binds the prefix w to ns on the root, so a test can swap the root element or the namespace.
std::string part(const std::string& body, const char* root = "w:document", const char* ns = kW) {
  return std::string("<?xml version='1.0'?><") + root + " xmlns:w='" + ns + "'><w:body>" + body + "</w:body></" +
         root + ">";
}
std::string P(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

using Members = std::vector<std::pair<std::string, std::string>>;
std::u32string text_of(const Members& members, const ExtractLimits& limits = {}) {
  ZipBuilder b;
  for (const auto& [name, data] : members) b.add(name, data);
  // Members go into the archive in the listed order, which some cases give out of order.
  return get_docx_text(b.bytes(), limits);
}

// A missing, broken or empty part, or a properties part without keywords, is left out without an
// error. A broken properties part drops the whole block while the body still comes through.
TEST(DocxText, Packages) {
  const std::string core = core_xml();
  const std::string body = part(P("one") + P("two"));
  // Headers and footers follow the body, header N then footer N for N from 1 to 3. Each of their
  // paragraphs gets its own line with a "Header N : " or "Footer N : " prefix. Other parts, names
  // that differ in case and parts outside word/ are not read.
  const struct {
    const char* what;
    Members members;
    std::u32string expected;
  } cases[] = {
      {"block and body", {{"docProps/core.xml", core}, {"word/document.xml", body}}, kBlock + U"one\ntwo"},
      {"empty title prints None",
       {{"docProps/core.xml", core_xml({{"dc:title", ""}})}, {"word/document.xml", part(P("x"))}},
       U"-----\nНАЗВАНИЕ: None\nТЕМА: Subject" + kBlock.substr(kBlock.find(U"\nАВТОР")) + U"x"},
      {"no keywords, no block",
       {{"docProps/core.xml", core_xml({{"cp:keywords", nullptr}})}, {"word/document.xml", body}},
       U"one\ntwo"},
      {"keywords only deeper than a child of the root",
       {{"docProps/core.xml",
         core_xml({{"cp:keywords", nullptr}, {"dc:subject", "<cp:keywords>k</cp:keywords>"}})},
        {"word/document.xml", body}},
       U"one\ntwo"},
      {"core properties not well-formed",
       {{"docProps/core.xml", core.substr(0, core.size() - 3)}, {"word/document.xml", body}},
       U"one\ntwo"},
      {"no core properties", {{"word/document.xml", body}}, U"one\ntwo"},
      // Tools do write empty parts: an empty part is one without a root element.
      {"empty core properties", {{"docProps/core.xml", ""}, {"word/document.xml", body}}, U"one\ntwo"},
      {"empty header among good parts",
       {{"docProps/core.xml", core},
        {"word/document.xml", body},
        {"word/header1.xml", ""},
        {"word/footer1.xml", part(P("f1"), "w:ftr")}},
       kBlock + U"one\ntwo\nFooter 1 : f1"},
      {"empty body", {{"docProps/core.xml", core}, {"word/document.xml", ""}}, kBlock},
      {"empty body and no properties", {{"word/document.xml", ""}, {"word/header1.xml", ""}}, U""},
      {"block alone", {{"docProps/core.xml", core}, {"word/document.xml", part("")}}, kBlock},
      {"nothing at all", {{"other.xml", "<a/>"}}, U""},
      {"runs join",
       {{"word/document.xml", part("<w:p><w:r><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r></w:p>")}},
       U"abcd"},
      {"no text elements, or empty ones",
       {{"word/document.xml", part("<w:p/>" + P("") + "<w:p><w:r><w:t/><w:tab/></w:r></w:p>")}},
       M + U"\n" + M + U"\n" + M},
      {"spaces are text",
       {{"word/document.xml", part(P("   ") + "<w:p><w:r><w:t xml:space='preserve'> </w:t></w:r></w:p>")}},
       U"   \n "},
      {"only text elements count",
       {{"word/document.xml",
         part(
             "<w:p><w:r><w:t>a</w:t><w:tab/><w:br/><w:instrText>PAGE</w:instrText><w:t>b</w:t></w:r>"
             "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:ins><w:r><w:t>c</w:t></w:r></w:ins></w:p>")}},
       U"abc"},
      {"empty header paragraph", {{"word/header1.xml", part("<w:p/>", "w:hdr")}}, U"Header 1 : " + M},
      {"header and footer order and prefixes",
       {{"word/footer3.xml", part(P("f3"), "w:ftr")},
        {"word/header3.xml", part(P("h3"), "w:hdr")},
        {"word/footer2.xml", part(P("f2"), "w:ftr")},
        {"word/header2.xml", part(P("h2"), "w:hdr")},
        {"word/footer1.xml", part(P("f1") + P("f1b"), "w:ftr")},
        {"word/header1.xml", part(P("h1"), "w:hdr")},
        {"word/document.xml", part(P("body"))}},
       U"body\nHeader 1 : h1\nFooter 1 : f1\nFooter 1 : f1b\nHeader 2 : h2\nFooter 2 : f2\nHeader 3 : h3\n"
       U"Footer 3 : f3"},
      {"header 2 without header 1 or footer 1",
       {{"word/document.xml", body}, {"word/header2.xml", part(P("h"), "w:hdr")}},
       U"one\ntwo\nHeader 2 : h"},
      {"only footer 3",
       {{"docProps/core.xml", core}, {"word/footer3.xml", part(P("f") + "<w:p/>", "w:ftr")}},
       kBlock + U"Footer 3 : f\nFooter 3 : " + M},
      {"a broken part among good ones",
       {{"word/document.xml", body},
        {"word/header1.xml", part(P("h1"), "w:hdr").substr(5)},
        {"word/footer1.xml", part(P("f1"), "w:ftr")}},
       U"one\ntwo\nFooter 1 : f1"},
      {"parts that are not read",
       {{"word/header4.xml", part(P("h4"))},
        {"word/footnotes.xml", part(P("fn"))},
        {"word/endnotes.xml", part(P("en"))},
        {"word/comments.xml", part(P("c"))},
        {"word/Document.xml", part(P("case"))},
        {"document.xml", part(P("top"))}},
       U""},
      {"strict namespace",
       {{"word/document.xml",
         part(P("strict"), "w:document", "http://purl.oclc.org/ooxml/wordprocessingml/main")}},
       U""},
      {"text box paragraphs nest",
       {{"word/document.xml", part("<w:p><w:r><w:t>A</w:t></w:r><w:r><w:pict><w:txbxContent>" + P("B") +
                                   "<w:p/>" + "</w:txbxContent></w:pict></w:r><w:r><w:t>C</w:t></w:r></w:p>")}},
       U"ABC\nB\n" + M},
      {"table cells",
       {{"word/document.xml", part("<w:tbl><w:tr><w:tc>" + P("r1c1") + "</w:tc><w:tc>" + P("r1c2") + P("more") +
                                   "</w:tc></w:tr></w:tbl>" + P("after"))}},
       U"r1c1\nr1c2\nmore\nafter"},
      {"a text element's own text, not what follows its children",
       {{"word/document.xml", part("<w:p><w:r><w:t>a<w:t>b</w:t>c<w:p><w:t>d</w:t></w:p>e</w:t></w:r></w:p>")}},
       U"abd\nd"},
      {"the word namespace under another prefix",
       {{"word/document.xml", part("<x:p xmlns:x='" + std::string(kW) + "'><x:r><x:t>x</x:t></x:r></x:p>")}},
       U"x"},
      {"entities, CDATA and non-ASCII",
       {{"word/document.xml", part(P("a&amp;b &lt;&#x434;&#8206;<![CDATA[<c>]]>\xD0\xB4"))}},
       U"a&b <\u0434\u200E<c>\u0434"},
  };
  // In the text-box case the outer paragraph's entry holds the text of everything inside it,
  // "ABC", and the nested paragraphs follow with entries of their own. A text element gives only
  // the data before its first child, so "c" and "e" are lost.
  for (const auto& c : cases) EXPECT_EQ(text_of(c.members), c.expected) << c.what;
}

TEST(DocxText, PropertyValues) {
  const struct {
    const char* title;
    std::u32string line;
  } cases[] = {
      {"", U"НАЗВАНИЕ: None\n"},
      {"  padded\tvalue  ", U"НАЗВАНИЕ:   padded\tvalue  \n"},
      {"two\nlines", U"НАЗВАНИЕ: two\nlines\n"},
      {"before<b>inside</b>after", U"НАЗВАНИЕ: before\n"},
      {"<b>inside</b>after", U"НАЗВАНИЕ: None\n"},
      {"&#x41;&amp;", U"НАЗВАНИЕ: A&\n"},
  };
  for (const auto& c : cases) {
    const std::u32string text = text_of({{"docProps/core.xml", core_xml({{"dc:title", c.title}})}});
    // 6 is the length of "-----\n", so only the first property line is checked. Values keep their
    // spacing, a title with child elements gives only the text before the first child, and an
    // empty text before it prints None.
    EXPECT_EQ(text.substr(0, 6 + c.line.size()), U"-----\n" + c.line) << c.title;
  }
}

TEST(DocxText, CorePropertiesMatchByNamespaceNotPrefix) {
  const std::string xml =
      "<x:coreProperties xmlns:x='http://schemas.openxmlformats.org/package/2006/metadata/core-properties' "
      "xmlns:e='http://purl.org/dc/elements/1.1/' xmlns:t='http://purl.org/dc/terms/'>"
      "<t:modified>m</t:modified><t:created>c</t:created><x:revision>r</x:revision>"
      "<x:lastModifiedBy>l</x:lastModifiedBy><e:description>d</e:description><x:keywords>k</x:keywords>"
      "<e:creator>a</e:creator><e:subject>s</e:subject><e:title>t</e:title><e:title>second</e:title>"
      "</x:coreProperties>";
  const Properties props = get_doc_core(xml);
  const std::vector<std::pair<std::u32string, std::optional<std::u32string>>> expected{
      {U"НАЗВАНИЕ", U"t"},       {U"ТЕМА", U"s"},     {U"АВТОР", U"a"},
      {U"КЛЮЧЕВЫЕ СЛОВА", U"k"}, {U"ОПИСАНИЕ", U"d"}, {U"КЕМ ИЗМЕНЕНО", U"l"},
      {U"РЕВИЗИЯ", U"r"},        {U"СОЗДАНО", U"c"},  {U"ИЗМЕНЕНО", U"m"},
  };
  // The elements appear in reverse order in the XML but come back in the fixed order, and of the
  // two titles the first wins.
  EXPECT_EQ(props, expected);
  EXPECT_EQ(properties_text(props).substr(0, 14), U"НАЗВАНИЕ: t\nТЕ");
  // A missing property is an ExtractError and malformed XML an XmlError; the Packages cases show
  // that the extracted text then has no block.
  EXPECT_THROW(get_doc_core(core_xml({{"dcterms:modified", nullptr}})), ExtractError);
  EXPECT_THROW(get_doc_core("<broken"), xmlstream::XmlError);
}

TEST(DocxText, NotAZipArchiveRaises) {
  // Unlike a broken part inside an archive, input that is not an archive at all raises
  // ExtractError.
  for (const std::string& bytes : {std::string(), std::string("PK\x03\x04 garbage"), std::string(4096, '\xD0')})
    EXPECT_THROW(get_docx_text(bytes), ExtractError);
}

TEST(DocxText, LimitsAreNotSwallowedByTheGuards) {
  ExtractLimits small;
  small.max_member_size = 4096;
  const std::string big_header = part(P(std::string(5000, 'h')), "w:hdr");
  // The header's 5000 characters exceed max_member_size, and that LimitError reaches the caller
  // even though a damaged header is otherwise dropped.
  EXPECT_THROW(text_of({{"word/document.xml", part(P("x"))}, {"word/header1.xml", big_header}}, small),
               LimitError);

  std::string laughs = "<!DOCTYPE cp:coreProperties [<!ENTITY l0 'ha ha ha ha ha ha ha ha'>";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    // Each entity holds ten copies of the one before, so l9 expands to 10^9 copies of l0.
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  const std::string core = core_xml({{"dc:title", "&l9;"}});
  // The DOCTYPE takes the place of the XML declaration, ahead of the root element.
  laughs += "]>" + core.substr(core.find("?>") + 2);
  EXPECT_THROW(text_of({{"docProps/core.xml", laughs}, {"word/document.xml", part(P("x"))}}), LimitError);

  // A bomb behind a small stated size is still a limit, damage within the limit only loses the part.
  auto lie = [](std::string bytes, const std::string& name, std::uint32_t size) {
    for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
      // The stated uncompressed size sits at byte 22 of a local header and byte 24 of a central
      // directory entry, with the name at 30 and 46. Both are rewritten little-endian for the
      // named member.
      const std::size_t size_at = sig[2] == 3 ? 22 : 24, name_at = sig[2] == 3 ? 30 : 46;
      for (auto at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 1))
        if (bytes.compare(at + name_at, name.size(), name) == 0)
          for (std::size_t k = 0; k < 4; ++k)
            bytes[at + size_at + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
    }
    return bytes;
  };
  const std::string bomb = lie(ZipBuilder()
                                   .add("word/document.xml", part(P("x")))
                                   .add("word/header1.xml", part(P(std::string(5000, 'h')), "w:hdr"))
                                   .bytes(),
                               "word/header1.xml", 100);
  EXPECT_THROW(get_docx_text(bomb, small), LimitError);
  // With default limits the size mismatch only costs header1, leaving the body's "x".
  EXPECT_EQ(get_docx_text(bomb), U"x");

  ExtractLimits few;
  few.max_xml_elements = 50;
  std::string many;
  // 20 paragraphs of p, r and t make 60 elements, plus root and body, which is above 50.
  for (int i = 0; i < 20; ++i) many += P("p");
  EXPECT_THROW(text_of({{"word/footer3.xml", part(many, "w:ftr")}}, few), LimitError);
}

TEST(DocxText, DeeplyNestedParagraphs) {
  constexpr int kDepth = 1'000'000;
  std::string open, close;
  // Reserved ahead because the strings grow to five and six million characters.
  open.reserve(kDepth * 5);
  close.reserve(kDepth * 6);
  for (int i = 0; i < kDepth; ++i) open += "<w:p>", close += "</w:p>";

  // One text at the bottom: every paragraph's entry is that text.
  const std::u32string text = text_of({{"word/document.xml", part(open + "<w:t>x</w:t>" + close)}});
  // A million entries of "x" joined by line feeds, which is a million characters plus 999,999
  // separators.
  ASSERT_EQ(text.size(), 2u * kDepth - 1);
  EXPECT_EQ(text.substr(0, 6), U"x\nx\nx\n");

  // A text at every level would make the text grow with the square of the depth (half a million
  // million characters): a limit, reached after a few paragraphs.
  std::string each;
  each.reserve(kDepth * 17);
  // Each level adds its own "y" to every enclosing entry, so the entries sum to about n²/2
  // characters; the 4,000,000-character limit stops this long before that.
  for (int i = 0; i < kDepth; ++i) each += "<w:p><w:t>y</w:t>";
  ExtractLimits limits;
  limits.max_document_text = 4'000'000;
  EXPECT_THROW(text_of({{"word/document.xml", part(each + close)}}, limits), LimitError);
}

class DocxCorpus : public test::CorpusFolder {
 protected:
  // The base fixture supplies dir() and read() for the docx corpus folder.
  DocxCorpus() : CorpusFolder("docx") {}
};

TEST_F(DocxCorpus, EveryDocumentExtractsOrFailsCleanly) {
  int extracted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    const std::string bytes = read(entry.path());
    try {
      get_docx_text(bytes);
      ++extracted;
    } catch (const ExtractError& e) {
      // A real archive may fail only with an ExtractError that is not a LimitError; a LimitError
      // is accepted only for inputs that are not ZIP files.
      EXPECT_FALSE(zipread::is_zipfile(bytes) && dynamic_cast<const LimitError*>(&e))
          << entry.path() << e.what();
    }
  }
  EXPECT_GT(extracted, 0);
}

TEST_F(DocxCorpus, KnownLines) {
  const struct {
    const char* file;
    std::vector<std::u32string> lines;
  } cases[] = {
      {"tika__testWORD_various.docx",
       {U"-----", U"ТЕМА: Subject is here", U"АВТОР: Michael McCandless", U"Bullet 1", U"Row 2 Col 3"}},
      {"poi__HeaderFooterUnicode.docx",
       {U"Header 2 : This is a simple header, with a \u20AC euro symbol in it.",
        U"Footer 2 : The footer, with Moli\u00E8re, has Unicode in it."}},
      {"poi__DiffFirstPageHeadFoot.docx", {U"Footer 1 : Footer LeftFooter MiddleFooter Right"}},
  };
  for (const auto& c : cases) {
    // Absent files are skipped. Each wanted line must appear whole somewhere in the text, in any
    // order.
    if (!std::filesystem::exists(dir() / c.file)) continue;
    const auto lines = split_lines(get_docx_text(read(dir() / c.file)));
    for (const auto& want : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << c.file << ": " << utf8_encode(want);
  }
}

}  // namespace
}  // namespace talmir::docxext
