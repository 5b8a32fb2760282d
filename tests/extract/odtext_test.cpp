/*
 * Tests the ODT text extractor end to end. Each case builds a zip in memory with ZipBuilder,
 * holding a mimetype member, a content.xml from content() and, optionally, a meta.xml from meta().
 * text_of runs the package through OdfReader. Expected strings use M, here one line feed for each
 * run of paragraph and heading starts, and kBlock, the property block placed before the body when
 * meta.xml holds all seven properties. Beyond the body and property rules, the tests check that
 * edits to a generated hundred-section document give a line delta of the edit's own size. They
 * also check that broken packages and exceeded limits throw, that a million nested elements
 * extract, and that corpus documents extract.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compare/differ.hpp"
#include "extract/detail/xmlstream.hpp"
#include "extract/detail/zipread.hpp"
#include "extract/errors.hpp"
#include "extract/odtext.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/zip_builder.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir::odtext {
namespace {

using test::ZipBuilder;
// In Body, three leading empty paragraphs give one line feed, while a line feed of text between
// two starts keeps a line feed for each.
const std::u32string M = U"\n";  // what every run of paragraph markers becomes

// Namespace declarations spliced into root elements, so the office, text, meta and dc prefixes
// resolve.
constexpr const char* kNs =
    " xmlns:office='urn:oasis:names:tc:opendocument:xmlns:office:1.0'"
    " xmlns:text='urn:oasis:names:tc:opendocument:xmlns:text:1.0'"
    " xmlns:meta='urn:oasis:names:tc:opendocument:xmlns:meta:1.0'"
    " xmlns:dc='http://purl.org/dc/elements/1.1/'";

// Puts the body markup inside office:body directly below the root, the only place extraction reads
// it.
std::string content(const std::string& text) {
  return std::string("<?xml version='1.0' encoding='UTF-8'?><office:document-content") + kNs +
         "><office:body><office:text>" + text + "</office:text></office:body></office:document-content>";
}

// meta.xml with the seven properties; an element given as nullptr is left out.
std::string meta(std::map<std::string, const char*> content = {}) {
  // Write order for meta.xml, which differs from the label order of the block. A value in content
  // overrides the default, and an empty string stays as an empty element.
  const std::pair<const char*, const char*> all[] = {
      {"meta:initial-creator", "Creator"}, {"meta:creation-date", "2020-01-02T03:04:05"},
      {"dc:date", "2021-06-07T08:09:10"},  {"dc:creator", "Editor"},
      {"meta:editing-cycles", "5"},        {"dc:title", "Title"},
      {"dc:subject", "Subject"},
  };
  std::string xml = std::string("<?xml version='1.0'?><office:document-meta") + kNs + "><office:meta>";
  for (const auto& [tag, value] : all) {
    const auto it = content.find(tag);
    const char* v = it == content.end() ? value : it->second;
    if (v) xml += std::string("<") + tag + ">" + v + "</" + tag + ">";
  }
  return xml + "</office:meta></office:document-meta>";
}

// Expected block for meta() defaults: a dashed line, the seven labels in get_odt_core order with
// their values, and a closing dashed line.
const std::u32string kBlock =
    U"-----\nНАЗВАНИЕ: Title\nТЕМА: Subject\nКЕМ ИЗМЕНЕНО: Editor\nАВТОР: Creator\nРЕВИЗИЯ: 5\n"
    U"СОЗДАНО: 2020-01-02T03:04:05\nИЗМЕНЕНО: 2021-06-07T08:09:10\n-----\n";

// mimetype always comes first and alone gets a false third argument. The other members keep the
// given order.
std::string package(const std::vector<std::pair<std::string, std::string>>& members) {
  ZipBuilder b;
  b.add("mimetype", "application/vnd.oasis.opendocument.text", false);
  for (const auto& [name, data] : members) b.add(name, data);
  return b.bytes();
}

// Default limits unless tighter ones are passed. bytes must stay alive during the call because the
// reader views it.
std::u32string text_of(const std::string& bytes, const ExtractLimits& limits = {}) {
  OdfReader reader(bytes, limits);
  reader.showManifest();
  return reader.getContents();
}
std::u32string body_text(const std::string& body) { return text_of(package({{"content.xml", content(body)}})); }

TEST(OdtText, Body) {
  // Runs of starts collapse to one M, and text:s gives one space whatever its count. Tab,
  // line-break and soft-page-break give nothing. Hyperlink text and a note's citation are kept,
  // and a note body paragraph starts a new line. Elements are matched by namespace, not prefix,
  // and text in other namespaces is dropped. Entities, character references and CDATA are decoded,
  // while comments and processing instructions vanish.
  const struct {
    const char* body;
    std::u32string expected;
  } cases[] = {
      {"<text:p>A</text:p><text:p>B</text:p>", M + U"A" + M + U"B"},
      {"<text:p>A</text:p><text:p/><text:p></text:p><text:p>B</text:p>", M + U"A" + M + U"B"},
      {"<text:p/><text:p/><text:p>A</text:p>", M + U"A"},
      {"", U""},
      {"<text:sequence-decls/>", U""},
      {"<text:p><text:s/></text:p><text:p>n</text:p>", M + U" " + M + U"n"},
      {"<text:p>A<text:span>B</text:span>C</text:p>", M + U"ABC"},
      {"<text:p><text:span>x<text:s/>y</text:span>z</text:p>", M + U"x yz"},
      {"<text:p>a<text:s text:c='3'/>b</text:p>", M + U"a b"},
      {"<text:p>a<text:tab/>b<text:line-break/>c<text:soft-page-break/>d</text:p>", M + U"abcd"},
      {"<text:p>see<text:a xlink:href='x' xmlns:xlink='http://www.w3.org/1999/xlink'>link</text:a>here</text:p>",
       M + U"seelinkhere"},
      {"<text:p><text:a><text:span>in span</text:span></text:a></text:p>", M + U"in span"},
      {"<text:h text:outline-level='1'>Head</text:h><text:p>p</text:p>", M + U"Head" + M + U"p"},
      {"<text:p/>\n<text:p/>\n", M + U"\n" + M + U"\n"},
      {"<text:p>A<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>N</text:p>"
       "</text:note-body></text:note>B</text:p>",
       M + U"A1" + M + U"NB"},
      {"<text:list><text:list-item><text:p>i1</text:p></text:list-item><text:list-item><text:p>i2</text:p>"
       "</text:list-item></text:list>",
       M + U"i1" + M + U"i2"},
      {"<table:table xmlns:table='urn:t'><table:table-row><table:table-cell><text:p>c1</text:p></table:table-cell>"
       "<table:table-cell><text:p>c2</text:p></table:table-cell></table:table-row></table:table>",
       M + U"c1" + M + U"c2"},
      {"<x:p xmlns:x='urn:other'>not a paragraph</x:p><text:p>&amp;&#x434;<![CDATA[<>]]></text:p>",
       M + U"&\u0434<>"},
      {"<text:p>a<text:span/>b</text:p>", M + U"ab"},
      {"<t:p xmlns:t='urn:oasis:names:tc:opendocument:xmlns:text:1.0'>another prefix<t:s/></t:p>",
       M + U"another prefix "},
      {"<text:p>a<!-- note -->b<?pi x?>c</text:p>", M + U"abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_text(c.body), c.expected) << c.body;
}

// Text elements inside paragraphs and headings give their text, at any depth; outside them (and
// elements of other namespaces) they give none.
TEST(OdtText, TextOfHyperlinksAndFields) {
  // A foreign element such as draw:frame loses its own text, but a text element inside it and that
  // element's tail are kept. In an annotation, the dc:creator text is dropped while its paragraph
  // starts a line. Declarations and the index title template lie outside paragraphs and give
  // nothing.
  const struct {
    const char* body;
    std::u32string expected;
  } cases[] = {
      {"<text:p>Home page: <text:a xlink:type='simple' xlink:href='https://example.org/'"
       " xmlns:xlink='http://www.w3.org/1999/xlink'>example.org</text:a>.</text:p>",
       M + U"Home page: example.org."},
      {"<text:h text:outline-level='2'><text:a>Heading link</text:a></text:h>", M + U"Heading link"},
      {"<text:p>See <text:bookmark-ref text:reference-format='text' text:ref-name='r1'>Chapter 2</text:bookmark-ref>"
       ", <text:sequence-ref text:reference-format='category-and-value' text:ref-name='refTable0'>Table 1"
       "</text:sequence-ref> and <text:reference-ref text:ref-name='x'>page 4</text:reference-ref>.</text:p>",
       M + U"See Chapter 2, Table 1 and page 4."},
      {"<text:p>Figure <text:sequence text:name='Figure' text:formula='ooow:Figure+1'>3</text:sequence>: a chart"
       " of <text:date>2024-05-01</text:date> by <text:author-name>Ann</text:author-name></text:p>",
       M + U"Figure 3: a chart of 2024-05-01 by Ann"},
      {"<text:p>a<text:a>link <text:span>in <text:a>deeper</text:a> span</text:span> out</text:a>b</text:p>",
       M + U"alink in deeper span outb"},
      {"<text:p><draw:frame xmlns:draw='urn:d'>frame<text:a>deep</text:a>tail</draw:frame></text:p>",
       M + U"deeptail"},
      {"<text:p>x<office:annotation><dc:creator>Me</dc:creator><text:p>c</text:p></office:annotation>y</text:p>",
       M + U"x" + M + U"cy"},
      // Outside paragraphs: declarations and index templates.
      {"<text:sequence-decls><text:sequence-decl text:name='Figure'>decl</text:sequence-decl></text:sequence-decls>"
       "<text:p>a</text:p><text:user-field-decls><text:user-field-decl>v</text:user-field-decl></text:user-field-decls>",
       M + U"a"},
      {"<text:table-of-content><text:table-of-content-source><text:index-title-template>Contents"
       "</text:index-title-template></text:table-of-content-source><text:index-body><text:index-title>"
       "<text:p>Contents</text:p></text:index-title><text:p><text:a>Intro</text:a><text:tab/>1</text:p>"
       "</text:index-body></text:table-of-content>",
       M + U"Contents" + M + U"Intro1"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_text(c.body), c.expected) << c.body;
}

// A document of a hundred sections (about 650 lines), each a heading and five paragraphs, where
// every 25th heading is "Options" and every 20th section ends in the same short sentence and a
// table: a few repeated lines among many unique ones, as in real documents. Each block is one
// paragraph, heading or table, so that edits move and delete whole blocks.
std::vector<std::string> blocks() {
  std::vector<std::string> out;
  // Section i adds six blocks, a heading and five paragraphs, and adds two more, a sentence and a
  // table, when i % 20 == 7, that is for sections 7, 27, 47, 67 and 87. Headings of sections 3,
  // 28, 53 and 78 are Options.
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    out.push_back("<text:h text:outline-level='2'>" + (i % 25 == 3 ? std::string("Options") : "Section " + n) +
                  "</text:h>");
    // Each paragraph shares its block with a trailing empty paragraph, whose start merges with the
    // next start into one line feed, so each paragraph still yields one line. Section and
    // paragraph numbers keep every paragraph line unique.
    for (int k = 0; k < 5; ++k)
      out.push_back("<text:p>Paragraph " + std::to_string(k) + " of section " + n + " sets option " +
                    std::to_string((i * 5 + k) % 17) + ".</text:p><text:p/>");
    if (i % 20 == 7) {
      out.push_back("<text:p>See the table below.</text:p>");
      std::string table = "<table:table xmlns:table='urn:oasis:names:tc:opendocument:xmlns:table:1.0'>";
      // Three rows of two cells, each cell a paragraph, so a table yields six lines, and seven
      // with its sentence.
      for (const std::string& row : {std::string("Name|Value"), "width|" + n, "height|" + n + "0"}) {
        const std::size_t bar = row.find('|');
        table += "<table:table-row><table:table-cell><text:p>" + row.substr(0, bar) +
                 "</text:p></table:table-cell><table:table-cell><text:p>" + row.substr(bar + 1) +
                 "</text:p></table:table-cell></table:table-row>";
      }
      out.push_back(table + "</table:table>");
    }
  }
  return out;
}

// Joins the blocks in order and packages them with the default meta.xml, so every text begins with
// kBlock.
std::string odt_of(const std::vector<std::string>& doc) {
  std::string body;
  for (const std::string& block : doc) body += block;
  return package({{"content.xml", content(body)}, {"meta.xml", meta()}});
}

// Counts only lines starting "- " or "+ " in an ndiff of the two texts split into lines. Moving
// one line costs two, and deleting one costs one.
std::size_t changed_lines(const std::u32string& a, const std::u32string& b) {
  const textdiff::Lines from = list_of_lines(a), to = list_of_lines(b);  // the delta reads them lazily
  auto delta = textdiff::ndiff(from, to);
  std::size_t changed = 0;
  for (std::u32string line; delta.next(line);)
    if (line.starts_with(U"- ") || line.starts_with(U"+ ")) ++changed;
  return changed;
}

// Removes the block at from, then inserts it at to, an index into the vector after the removal.
void move(std::vector<std::string>& d, std::size_t from, std::size_t to) {
  std::string block = std::move(d[from]);
  d.erase(d.begin() + static_cast<std::ptrdiff_t>(from));
  d.insert(d.begin() + static_cast<std::ptrdiff_t>(to), std::move(block));
}

TEST(OdtText, EditsGiveADeltaOfTheirOwnSize) {
  const std::vector<std::string> original = blocks();
  // Sections 0 to 2 fill blocks 0 to 17, so block 18 is section 3's heading, the first Options
  // heading, which one case deletes.
  ASSERT_EQ(original[3 * 6], "<text:h text:outline-level='2'>Options</text:h>");
  // A move removes one line and adds one, for 2, and a deleted paragraph or heading costs 1.
  // Blocks 48 and 49 are section 7's sentence and table, because sections 0 to 6 fill 42 blocks
  // and section 7 begins with six. Deleting them removes the sentence and six cell lines, for 7.
  // The last case makes three moves and two deletions: 3×2+2 = 8.
  const struct {
    const char* what;
    void (*edit)(std::vector<std::string>&);
    std::size_t changed;  // lines starting "- " or "+ " in the line delta
  } cases[] = {
      {"paragraph moved across repeated headings", [](std::vector<std::string>& d) { move(d, 2, 400); }, 2},
      {"paragraph moved backwards", [](std::vector<std::string>& d) { move(d, 500, 10); }, 2},
      {"paragraph deleted", [](std::vector<std::string>& d) { d.erase(d.begin() + 250); }, 1},
      {"repeated heading deleted", [](std::vector<std::string>& d) { d.erase(d.begin() + 3 * 6); }, 1},
      {"table and its sentence deleted",
       [](std::vector<std::string>& d) { d.erase(d.begin() + 7 * 6 + 6, d.begin() + 7 * 6 + 8); }, 7},
      {"three paragraphs moved, two deleted",
       [](std::vector<std::string>& d) {
         move(d, 1, 300);
         move(d, 100, 600);
         move(d, 550, 40);
         d.erase(d.begin() + 200);
         d.erase(d.begin() + 450);
       },
       8},
  };
  const std::u32string before = text_of(odt_of(original));
  // Checks that the generated document has its intended size, over 600 lines, before the edits are
  // compared against it.
  ASSERT_GT(split_lines(before).size(), 600u);
  for (const auto& c : cases) {
    // Each case edits a fresh copy of the original block list.
    std::vector<std::string> edited = original;
    c.edit(edited);
    EXPECT_EQ(changed_lines(before, text_of(odt_of(edited))), c.changed) << c.what;
  }
}

TEST(OdtText, OnlyTheFirstBodyBelowTheRootIsRead) {
  const std::string xml = std::string("<office:document-content") + kNs +
                          "><office:x><office:body><text:p>deep</text:p></office:body></office:x>"
                          "<office:body><text:p>first</text:p></office:body>after"
                          "<office:body><text:p>second</text:p></office:body></office:document-content>";
  // The body nested under office:x is skipped, and the later second body is ignored. The first
  // direct body's text and its tail "after" are kept.
  EXPECT_EQ(text_of(package({{"content.xml", xml}})), M + U"first" + U"after");
}

TEST(OdtText, TailsAroundTheBodyAreKept) {
  // The walk starts at the office body, whose own tail (the indentation after it) ends the text.
  const std::string xml = std::string("<office:document-content") + kNs +
                          ">\n <office:body>\n  <office:text><text:p>A</text:p></office:text>\n </office:body>\n"
                          "</office:document-content>";
  // office:text's tail inside the body is a line feed and a space, and the body's tail adds one
  // line feed.
  EXPECT_EQ(text_of(package({{"content.xml", xml}})), M + U"A\n \n");  // the body's own text is not taken
}

TEST(OdtText, Properties) {
  const std::string body = content("<text:p>x</text:p>");
  // An absent member, an empty member, malformed XML and a missing element each give no block, but
  // an empty element prints None. The first dc:title in document order wins at any depth, and a
  // value keeps only the text before its first child element, line breaks included.
  const struct {
    const char* what;
    std::optional<std::string> meta_xml;  // nullopt: no meta.xml member
    std::u32string expected;
  } cases[] = {
      {"all seven", meta(), kBlock + M + U"x"},
      {"empty subject", meta({{"dc:subject", ""}}),
       U"-----\nНАЗВАНИЕ: Title\nТЕМА: None\n" + kBlock.substr(kBlock.find(U"КЕМ")) + M + U"x"},
      {"no subject", meta({{"dc:subject", nullptr}}), M + U"x"},
      {"no meta.xml", std::nullopt, M + U"x"},
      {"meta.xml empty", "", M + U"x"},
      {"meta.xml not well-formed", meta().substr(0, 60), M + U"x"},
      {"elements found at any depth, first one wins",
       meta({{"dc:title", nullptr}})
           .replace(meta({{"dc:title", nullptr}}).find("<office:meta>"), 13,
                    "<office:meta><deep><dc:title>Title</dc:title></deep><dc:title>2nd</dc:title>"),
       kBlock + M + U"x"},
      {"value with line breaks and a child", meta({{"dc:title", "a\nb<x/>c"}}),
       U"-----\nНАЗВАНИЕ: a\nb\n" + kBlock.substr(kBlock.find(U"ТЕМА")) + M + U"x"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> members{{"content.xml", body}};
    // content.xml is always present. meta.xml is added whenever meta_xml holds a value, even an
    // empty one.
    if (c.meta_xml) members.emplace_back("meta.xml", *c.meta_xml);
    EXPECT_EQ(text_of(package(members)), c.expected) << c.what;
  }
}

// Labels come in a fixed order regardless of element order in meta.xml, and index 4 is the
// editing-cycles count. Called directly, get_odt_core throws on a missing property or malformed
// XML, which text extraction turns into an absent block.
TEST(OdtText, CoreOrderAndErrors) {
  const Properties props = get_odt_core(meta());
  ASSERT_EQ(props.size(), 7u);
  const char32_t* labels[] = {U"НАЗВАНИЕ", U"ТЕМА",    U"КЕМ ИЗМЕНЕНО", U"АВТОР",
                              U"РЕВИЗИЯ",  U"СОЗДАНО", U"ИЗМЕНЕНО"};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(props[i].first, labels[i]);
  EXPECT_EQ(props[4].second, U"5");
  EXPECT_THROW(get_odt_core(meta({{"dc:date", nullptr}})), ExtractError);
  EXPECT_THROW(get_odt_core("<a"), xmlstream::XmlError);
}

TEST(OdtText, BrokenPackagesRaise) {
  const std::string no_body = std::string("<office:document-content") + kNs +
                              "><office:x><office:body><text:p>A</text:p></office:body></office:x>"
                              "</office:document-content>";
  // Each reader is built without error, and the failure surfaces in getContents. An empty
  // content.xml fails like malformed XML, and member lookup is case-sensitive.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no content.xml", package({{"meta.xml", meta()}})},
      {"content.xml not well-formed", package({{"content.xml", content("<text:p>")}, {"meta.xml", meta()}})},
      {"content.xml empty", package({{"content.xml", ""}, {"meta.xml", meta()}})},
      {"office body not directly below the root", package({{"content.xml", no_body}, {"meta.xml", meta()}})},
      {"content.xml named in another case", package({{"Content.xml", content("<text:p>A</text:p>")}})},
  };
  for (const auto& c : cases) {
    OdfReader reader(c.bytes);
    EXPECT_THROW(reader.getContents(), ExtractError) << c.what;
  }
  // The constructor throws when the bytes are no zip: empty input, plain text, or four bytes that
  // start a zip end record and hold nothing else.
  for (const std::string& bytes : {std::string(), std::string("not a zip"), std::string("PK\x05\x06", 4)})
    EXPECT_THROW(OdfReader{bytes}, ExtractError);
}

TEST(OdtText, ReaderListsMembersAndRepeatsItsText) {
  const std::string bytes = package({{"content.xml", content("<text:p>A</text:p>")}, {"meta.xml", meta()}});
  OdfReader reader(bytes);
  // filename points into the caller's buffer, not a copy, so the bytes must outlive the reader.
  EXPECT_EQ(reader.filename.data(), bytes.data());
  ASSERT_EQ(reader.filelist().size(), 3u);
  EXPECT_EQ(reader.filelist()[0].name, "mimetype");
  EXPECT_EQ(reader.filelist()[1].name, "content.xml");
  reader.showManifest();
  const std::u32string first = reader.getContents();
  EXPECT_EQ(first, kBlock + M + U"A");
  // Repeating getContents gives identical text.
  EXPECT_EQ(reader.getContents(), first);
}

TEST(OdtText, EveryParagraphAndHeadingStartsWithAMarker) {
  // Markers before "a" and after it: a run of them is one line feed, but a text between two keeps
  // both.
  EXPECT_EQ(body_text("<text:p/><text:p>a</text:p><text:h/>"), M + U"a" + M);
  // Three starts with no text between them give a single line feed.
  EXPECT_EQ(body_text("<text:p/><text:p/><text:h/>"), M);
}

// A limit breach in meta.xml propagates, while other meta.xml failures only drop the block.
TEST(OdtText, LimitsAreNotSwallowedByTheGuard) {
  ExtractLimits small;
  small.max_member_size = 2048;
  const std::string bytes = package({{"content.xml", content("<text:p>x</text:p>")},
                                     {"meta.xml", meta({{"dc:title", std::string(3000, 't').c_str()}})}});
  EXPECT_THROW(text_of(bytes, small), LimitError);

  // Each entity l1 to l9 refers ten times to the one below, so l9 would expand to a billion copies
  // of l0's text. The expansion must throw LimitError.
  std::string laughs = "<!DOCTYPE office:document-meta [<!ENTITY l0 'ha ha ha ha ha ha ha ha'>";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  const std::string m = meta({{"dc:title", "&l9;"}});
  laughs += "]>" + m.substr(m.find("?>") + 2);
  EXPECT_THROW(text_of(package({{"content.xml", content("<text:p>x</text:p>")}, {"meta.xml", laughs}})),
               LimitError);

  ExtractLimits short_text;
  short_text.max_document_text = 100;
  // Without meta.xml the text is one line feed plus the a's. 99 a's give exactly 100 characters,
  // at the limit, and 100 a's give 101 and throw.
  EXPECT_EQ(
      text_of(package({{"content.xml", content("<text:p>" + std::string(99, 'a') + "</text:p>")}}), short_text)
          .size(),
      100u);
  EXPECT_THROW(
      text_of(package({{"content.xml", content("<text:p>" + std::string(100, 'a') + "</text:p>")}}), short_text),
      LimitError);
}

TEST(OdtText, MillionLevelsDeep) {
  constexpr int kDepth = 1'000'000;
  // Runs once with text:span and once with text:a, since hyperlinks give their text here. Each run
  // must return x and a million y's without exhausting the stack.
  for (const std::string tag : {"text:span", "text:a"}) {
    std::string body = "<text:p>";
    // Per level, a span needs 11+13 = 24 characters and text:a needs 8+10 = 18, both within 25.
    body.reserve(kDepth * 25);
    for (int i = 0; i < kDepth; ++i) body += "<" + tag + ">";
    body += "x";
    for (int i = 0; i < kDepth; ++i) body += "</" + tag + ">y";
    body += "</text:p>";
    EXPECT_EQ(body_text(body), M + U"x" + std::u32string(kDepth, U'y')) << tag;
  }
}

class OdtCorpus : public test::CorpusFolder {
 protected:
  // Points the fixture at the corpus folder named odt; dir() and read() come from CorpusFolder.
  OdtCorpus() : CorpusFolder("odt") {}
};

TEST_F(OdtCorpus, EveryDocumentExtractsOrFailsCleanly) {
  int extracted = 0;
  // Files that are not zip archives are skipped. A LimitError fails the test, any other
  // ExtractError is accepted, and at least one document must extract.
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    const std::string bytes = read(entry.path());
    if (!zipread::is_zipfile(bytes)) continue;  // the web service gives such uploads no text
    try {
      text_of(bytes);
      ++extracted;
    } catch (const LimitError& e) {
      ADD_FAILURE() << entry.path() << ": " << e.what();
    } catch (const ExtractError&) {
      // encrypted or damaged content.xml
    }
  }
  EXPECT_GT(extracted, 0);
}

TEST_F(OdtCorpus, KnownLines) {
  const struct {
    const char* file;
    std::vector<std::u32string> lines;
  } cases[] = {
      {"odftk__Lebenslauf_DOC_LO4.0.5.1.odt",
       {U"-----", U"НАЗВАНИЕ: Muster Lebenslauf Vorlage zur Bewerbung", U"ТЕМА: Bewerbung Lebenslauf"}},
      {"odftk__footnote.odt", {U"A text before footnote1"}},  // the note's citation is text
      {"odftk__BigTable.odt", {U"Big table jetzt:"}},
  };
  for (const auto& c : cases) {
    // Missing files are skipped one by one, and each listed line must equal a whole extracted
    // line.
    if (!std::filesystem::exists(dir() / c.file)) continue;
    const auto lines = split_lines(text_of(read(dir() / c.file)));
    for (const auto& want : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << c.file << ": " << utf8_encode(want);
  }
}

}  // namespace
}  // namespace talmir::odtext
