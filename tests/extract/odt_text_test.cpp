/*
 * Tests the ODT text extractor end to end. Each case builds a zip package in memory with
 * ZipBuilder, holding a mimetype member, a content.xml made by content() and, optionally, a
 * meta.xml made by meta(). text_of then runs the package through OdfReader. Expected strings are
 * built from M, the marker line that opens each run of paragraph and heading starts, and from
 * kBlock, the property block that comes before the body when meta.xml holds all seven properties.
 * Further tests cover get_odt_core on its own, packages that must throw, extraction limits, a
 * million nested spans and an optional corpus of real documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "compare/unicode.hpp"
#include "extract/errors.hpp"
#include "extract/marks.hpp"
#include "extract/odtext.hpp"
#include "extract/zipread.hpp"
#include "tests/extract/zip_builder.hpp"

namespace talmir::odtext {
namespace {

using test::ZipBuilder;
// Expected text at the start of a run of paragraphs or headings. In Body, three leading empty
// paragraphs give a single M, while any text between two starts, even a line feed, keeps an M for
// each.
const std::u32string M = std::u32string(EMPTY_PARAGRAPH_MARK) + U"\n";

// Namespace declarations spliced into every root element, so that the office, text, meta and dc
// prefixes used by the cases resolve.
constexpr const char* kNs =
    " xmlns:office='urn:oasis:names:tc:opendocument:xmlns:office:1.0'"
    " xmlns:text='urn:oasis:names:tc:opendocument:xmlns:text:1.0'"
    " xmlns:meta='urn:oasis:names:tc:opendocument:xmlns:meta:1.0'"
    " xmlns:dc='http://purl.org/dc/elements/1.1/'";

// Wraps body markup in office:document-content, office:body and office:text, so the body sits
// directly below the root, where BrokenPackagesRaise shows extraction requires it.
std::string content(const std::string& text) {
  return std::string("<?xml version='1.0' encoding='UTF-8'?><office:document-content") + kNs +
         "><office:body><office:text>" + text + "</office:text></office:body></office:document-content>";
}

// meta.xml with the seven properties; an element given as nullptr is left out.
std::string meta(std::map<std::string, const char*> content = {}) {
  // Defaults, in the order the elements are written to meta.xml; this differs from the label order
  // of the extracted block. A value in content replaces the default, and an empty string is kept
  // as an empty element.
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

// Expected block for meta() with its defaults: a dashed line, then the seven labels in the order
// get_odt_core returns them, each with its value, then a closing dashed line.
const std::u32string kBlock =
    U"-----\nНАЗВАНИЕ: Title\nТЕМА: Subject\nКЕМ ИЗМЕНЕНО: Editor\nАВТОР: Creator\nРЕВИЗИЯ: 5\n"
    U"СОЗДАНО: 2020-01-02T03:04:05\nИЗМЕНЕНО: 2021-06-07T08:09:10\n-----\n";

// mimetype always goes in first and is the only member added with a false third argument. The
// other members follow in the given order, which ReaderListsMembers checks.
std::string package(const std::vector<std::pair<std::string, std::string>>& members) {
  ZipBuilder b;
  b.add("mimetype", "application/vnd.oasis.opendocument.text", false);
  for (const auto& [name, data] : members) b.add(name, data);
  return b.bytes();
}

// Uses default limits unless the caller passes tighter ones. The reader keeps a view of bytes,
// which stays valid here because the caller's string outlives the call.
std::u32string text_of(const std::string& bytes, const ExtractLimits& limits = {}) {
  OdfReader reader(bytes, limits);
  reader.showManifest();
  return reader.getContents();
}
std::u32string body_text(const std::string& body) { return text_of(package({{"content.xml", content(body)}})); }

TEST(OdtText, Body) {
  // Each case checks one rule of the body walk. Only a run of starts collapses to one M, and
  // text:s gives one space whatever its count. Tab, line-break, soft-page-break and hyperlinks
  // give no text. A note's citation is dropped, but its body paragraph starts a new M. Text of
  // elements outside the text namespace is lost, while entities, character references and CDATA
  // are decoded.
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
       M + U"seehere"},
      {"<text:p><text:a><text:span>in span</text:span></text:a></text:p>", M + U"in span"},
      {"<text:h text:outline-level='1'>Head</text:h><text:p>p</text:p>", M + U"Head" + M + U"p"},
      {"<text:p/>\n<text:p/>\n", M + U"\n" + M + U"\n"},
      {"<text:p>A<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>N</text:p>"
       "</text:note-body></text:note>B</text:p>",
       M + U"A" + M + U"NB"},
      {"<text:list><text:list-item><text:p>i1</text:p></text:list-item><text:list-item><text:p>i2</text:p>"
       "</text:list-item></text:list>",
       M + U"i1" + M + U"i2"},
      {"<table:table xmlns:table='urn:t'><table:table-row><table:table-cell><text:p>c1</text:p></table:table-cell>"
       "<table:table-cell><text:p>c2</text:p></table:table-cell></table:table-row></table:table>",
       M + U"c1" + M + U"c2"},
      {"<x:p xmlns:x='urn:other'>not a paragraph</x:p><text:p>&amp;&#x434;<![CDATA[<>]]></text:p>",
       M + U"&\u0434<>"},
      {"<text:p>a<text:span/>b</text:p>", M + U"ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_text(c.body), c.expected) << c.body;
}

TEST(OdtText, TailsAroundTheBodyAreKept) {
  // The walk starts at the office body, whose own tail (the indentation after it) ends the text.
  const std::string xml = std::string("<office:document-content") + kNs +
                          ">\n <office:body>\n  <office:text><text:p>A</text:p></office:text>\n </office:body>\n"
                          "</office:document-content>";
  // office:text's tail inside the body is a line feed and a space, and the body's own tail is a
  // line feed, so A is followed by those three characters.
  EXPECT_EQ(text_of(package({{"content.xml", xml}})), M + U"A\n \n");  // the body's own text is not taken
}

TEST(OdtText, Properties) {
  const std::string body = content("<text:p>x</text:p>");
  // The block appears only when meta.xml parses and holds every property. An empty value prints as
  // None, and a missing element or broken XML drops the whole block but still yields the body. The
  // first dc:title in document order wins even when nested, and a value keeps only the text before
  // its first child element, line breaks included.
  const struct {
    const char* what;
    std::string meta_xml;  // empty: no meta.xml member
    std::u32string expected;
  } cases[] = {
      {"all seven", meta(), kBlock + M + U"x"},
      {"empty subject", meta({{"dc:subject", ""}}),
       U"-----\nНАЗВАНИЕ: Title\nТЕМА: None\n" + kBlock.substr(kBlock.find(U"КЕМ")) + M + U"x"},
      {"no subject", meta({{"dc:subject", nullptr}}), M + U"x"},
      {"no meta.xml", "", M + U"x"},
      {"meta.xml not well-formed", meta().substr(0, 60), M + U"x"},
      {"elements found at any depth, first one wins",
       meta({{"dc:title", nullptr}}) .replace(meta({{"dc:title", nullptr}}).find("<office:meta>"), 13,
                                               "<office:meta><deep><dc:title>Title</dc:title></deep><dc:title>2nd</dc:title>"),
       kBlock + M + U"x"},
      {"value with line breaks and a child", meta({{"dc:title", "a\nb<x/>c"}}),
       U"-----\nНАЗВАНИЕ: a\nb\n" + kBlock.substr(kBlock.find(U"ТЕМА")) + M + U"x"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> members{{"content.xml", body}};
    // content.xml is always present. meta.xml is added only for a non-empty meta_xml, so the
    // empty-string case stands for a package without it.
    if (!c.meta_xml.empty()) members.emplace_back("meta.xml", c.meta_xml);
    EXPECT_EQ(text_of(package(members)), c.expected) << c.what;
  }
}

// get_odt_core returns label-value pairs in a fixed order, independent of element order in
// meta.xml, and index 4 holds the editing-cycles count. Called directly, it throws on a missing
// property or malformed XML; text extraction turns these into an absent block, as Properties
// shows.
TEST(OdtText, CoreOrderAndErrors) {
  const Properties props = get_odt_core(meta());
  ASSERT_EQ(props.size(), 7u);
  const char32_t* labels[] = {U"НАЗВАНИЕ", U"ТЕМА", U"КЕМ ИЗМЕНЕНО", U"АВТОР", U"РЕВИЗИЯ", U"СОЗДАНО", U"ИЗМЕНЕНО"};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(props[i].first, labels[i]);
  EXPECT_EQ(props[4].second, U"5");
  EXPECT_THROW(get_odt_core(meta({{"dc:date", nullptr}})), ExtractError);
  EXPECT_THROW(get_odt_core("<a"), xmltree::XmlError);
}

TEST(OdtText, BrokenPackagesRaise) {
  const std::string no_body = std::string("<office:document-content") + kNs +
                              "><office:x><office:body><text:p>A</text:p></office:body></office:x>"
                              "</office:document-content>";
  // The reader is built without error for each of these, and the failure surfaces in getContents.
  // The last case shows that member lookup is case-sensitive.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no content.xml", package({{"meta.xml", meta()}})},
      {"content.xml not well-formed", package({{"content.xml", content("<text:p>")}, {"meta.xml", meta()}})},
      {"office body not directly below the root", package({{"content.xml", no_body}, {"meta.xml", meta()}})},
      {"content.xml named in another case", package({{"Content.xml", content("<text:p>A</text:p>")}})},
  };
  for (const auto& c : cases) {
    OdfReader reader(c.bytes);
    EXPECT_THROW(reader.getContents(), ExtractError) << c.what;
  }
  // The constructor itself throws when the bytes are no zip archive: empty input, plain text, or
  // four bytes that start a zip end record and hold nothing else.
  for (const std::string& bytes : {std::string(), std::string("not a zip"), std::string("PK\x05\x06", 4)})
    EXPECT_THROW(OdfReader{bytes}, ExtractError);
}

TEST(OdtText, ReaderListsMembersAndRepeatsItsText) {
  const std::string bytes = package({{"content.xml", content("<text:p>A</text:p>")}, {"meta.xml", meta()}});
  OdfReader reader(bytes);
  // The reader's filename points into the caller's buffer rather than a copy, so the bytes must
  // outlive the reader.
  EXPECT_EQ(reader.filename.data(), bytes.data());
  // Three members, in the order package added them.
  ASSERT_EQ(reader.filelist().size(), 3u);
  EXPECT_EQ(reader.filelist()[0].name, "mimetype");
  EXPECT_EQ(reader.filelist()[1].name, "content.xml");
  reader.showManifest();
  const std::u32string first = reader.getContents();
  EXPECT_EQ(first, kBlock + M + U"A");
  // A second call gives identical text, so getContents can be repeated.
  EXPECT_EQ(reader.getContents(), first);
}

TEST(OdtText, ExploreElementKeepsEveryMarker) {
  const auto t = xmltree::Tree::parse(content("<text:p/><text:p>a</text:p><text:h/>"));
  std::vector<std::string_view> pieces;
  // Starts at the office:body that is a direct child of the root. Each paragraph or heading start
  // appends an empty piece, and each text run appends its content: the three elements give empty,
  // then empty and a, then empty.
  explore_element(t, t.find_child(t.root(), "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}body"), pieces);
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"", "", "a", ""}));
}

// A limit breach inside meta.xml propagates as LimitError, although other meta.xml failures only
// drop the property block.
TEST(OdtText, LimitsAreNotSwallowedByTheGuard) {
  ExtractLimits small;
  small.max_member_size = 2048;
  const std::string bytes =
      package({{"content.xml", content("<text:p>x</text:p>")}, {"meta.xml", meta({{"dc:title", std::string(3000, 't').c_str()}})}});
  EXPECT_THROW(text_of(bytes, small), LimitError);

  // Each level l1 to l9 refers to the one below ten times, so expanding l9 in the title would
  // produce a billion copies of l0's text. The expansion must hit a limit and throw LimitError.
  std::string laughs = "<!DOCTYPE office:document-meta [<!ENTITY l0 'ha ha ha ha ha ha ha ha'>";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  const std::string m = meta({{"dc:title", "&l9;"}});
  laughs += "]>" + m.substr(m.find("?>") + 2);
  EXPECT_THROW(text_of(package({{"content.xml", content("<text:p>x</text:p>")}, {"meta.xml", laughs}})), LimitError);

  ExtractLimits short_text;
  short_text.max_document_text = 100;
  // Without meta.xml the text is M plus the run of a's. 82 a's reach exactly the 100-character
  // limit, and 83 go over and throw rather than being truncated.
  EXPECT_EQ(text_of(package({{"content.xml", content("<text:p>" + std::string(82, 'a') + "</text:p>")}}), short_text)
                .size(),
            100u);
  EXPECT_THROW(text_of(package({{"content.xml", content("<text:p>" + std::string(83, 'a') + "</text:p>")}}), short_text),
               LimitError);
}

// A million nested spans, with a y after each closing tag. Extraction must return x followed by a
// million y's without exhausting the stack.
TEST(OdtText, MillionLevelsDeep) {
  constexpr int kDepth = 1'000'000;
  std::string body = "<text:p>";
  // Each level adds 11 characters of opening tag, plus 13 for the closing tag and its y, 24 in
  // all, so 25 per level avoids reallocation.
  body.reserve(kDepth * 25);
  for (int i = 0; i < kDepth; ++i) body += "<text:span>";
  body += "x";
  for (int i = 0; i < kDepth; ++i) body += "</text:span>y";
  body += "</text:p>";
  const std::u32string text = body_text(body);
  EXPECT_EQ(text, M + U"x" + std::u32string(kDepth, U'y'));
}

class OdtCorpus : public ::testing::Test {
 protected:
  // The corpus root comes from the TALMIR_CORPUS build macro, and SetUp skips every test when its
  // odt directory is missing.
  static std::filesystem::path dir() { return std::filesystem::path(TALMIR_CORPUS) / "odt"; }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as binary; an unreadable file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void SetUp() override {
    if (!std::filesystem::is_directory(dir())) GTEST_SKIP() << "no corpus at " << dir();
  }
};

TEST_F(OdtCorpus, EveryDocumentExtractsOrFailsCleanly) {
  int extracted = 0;
  // Files that are not zip archives are skipped. A LimitError is reported as a failure, while any
  // other ExtractError is accepted. At least one document must extract.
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
      {"odftk__footnote.odt", {U"A text before footnote"}},
      {"odftk__BigTable.odt", {U"Big table jetzt:"}},
  };
  for (const auto& c : cases) {
    // Missing files are skipped one by one, and each listed line must equal a whole line of the
    // extracted text.
    if (!std::filesystem::exists(dir() / c.file)) continue;
    const auto lines = split_lines(text_of(read(dir() / c.file)));
    for (const auto& want : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << c.file << ": " << utf8_encode(want);
  }
}

}  // namespace
}  // namespace talmir::odtext
