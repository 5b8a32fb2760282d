/*
 * Runs the streaming XML reader over small hand-written documents and checks what its handler
 * receives. A Recorder rebuilds each element's expanded name, its text, the text after it (its
 * tail) and its vocabulary tag, all in document order. Most tests compare that result for each
 * case. Other tests throw from inside the handler or from the fill callback, or set tight
 * ExtractLimits. One test builds thousands of random documents and checks that the reader accepts
 * and refuses the same ones as Expat's namespace mode, and that both give the same element names.
 */
#include "extract/detail/xmlstream.hpp"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "extract/errors.hpp"

namespace talmir::xmlstream {
namespace {

// Tags are indexes into these tables: tag.ns is the position of the element's URI in kNamespaces,
// and tag.name is the position in kNames of an entry that matches both namespace and local name,
// or kOther when none does.
constexpr std::string_view kNamespaces[] = {"urn:u", "urn:v"};
constexpr Name kNames[] = {{0, "a"}, {0, "b"}, {1, "b"}};
constexpr Vocabulary kVocabulary{kNamespaces, kNames};

// Puts the events back together: every element as "tag[text|tail]" in document order, the tag as
// "{uri}local", and its vocabulary tag.
class Recorder final : public Handler {
 public:
  // The text of an element runs up to its first child, and its tail runs from its own end tag to
  // the next tag.
  struct Element {
    std::string name, text, tail;
    Tag tag;
  };
  // open_ keeps the indexes of the elements still open, so text goes to the innermost one even
  // after a child has been added to elements.
  void start(Tag tag, std::string_view uri, const char* local) override {
    const std::string qname = uri.empty() ? std::string(local) : "{" + std::string(uri) + "}" + local;
    open_.push_back(elements.size());
    elements.push_back({qname, "", "", tag});
  }
  // Besides popping, this checks that the end tag carries the same tag as its start, and records
  // the element in last_ so that any text after it becomes its tail.
  void end(Tag tag) override {
    last_ = open_.back();
    open_.pop_back();
    EXPECT_EQ(tag.ns, elements[last_].tag.ns);
    EXPECT_EQ(tag.name, elements[last_].tag.name);
  }
  // The reader must never pass an empty piece, and text may arrive in several pieces, so pieces
  // are appended rather than assigned.
  void chars(std::string_view piece, Place place) override {
    EXPECT_FALSE(piece.empty());
    (place == Place::Text ? elements[open_.back()].text : elements[last_].tail) += piece;
  }
  std::vector<std::string> dump() const {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e.name + "[" + e.text + "|" + e.tail + "]");
    return out;
  }
  std::vector<Element> elements;

 private:
  std::vector<std::size_t> open_;
  std::size_t last_ = 0;
};

// Default limits are used unless a test narrows them. Any XmlError or LimitError from parse passes
// straight out to the test.
std::vector<std::string> dump(std::string_view xml, const ExtractLimits& limits = {}) {
  Recorder r;
  parse(xml, kVocabulary, r, limits);
  return r.dump();
}

// Comments and processing instructions vanish, but the text around them joins into one string.
// CDATA and character references come out decoded, and CR LF or a lone CR becomes LF.
// Whitespace-only text is kept, Latin-1 input is re-encoded as UTF-8, a byte order mark is
// dropped, and internal entities are expanded.
TEST(XmlStream, TextTailAndNames) {
  using V = std::vector<std::string>;
  const struct {
    const char* xml;
    V expected;
  } cases[] = {
      {"<a/>", V{"a[|]"}},
      {"<a>x<b>y</b>z<c/>w</a>", V{"a[x|]", "b[y|z]", "c[|w]"}},
      {"<a>x<!--note-->y<?pi data?>z</a>", V{"a[xyz|]"}},
      {"<a><![CDATA[<raw> & ]]>&amp;&lt;&#x41;&#66;</a>", V{"a[<raw> & &<AB|]"}},
      {"<a>\r\n two\rlines </a>", V{"a[\n two\nlines |]"}},
      {"<a>  <b> </b>\n</a>", V{"a[  |]", "b[ |\n]"}},
      {"<p:a xmlns:p='urn:u'><p:b/><q:b xmlns:q='urn:u'/><b/></p:a>",
       V{"{urn:u}a[|]", "{urn:u}b[|]", "{urn:u}b[|]", "b[|]"}},
      {"<a xmlns='urn:d'><b xmlns=''/><c/></a>", V{"{urn:d}a[|]", "b[|]", "{urn:d}c[|]"}},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", V{"a[\xC3\xA9|]"}},
      {"\xEF\xBB\xBF<a>\xD0\xB4</a>", V{"a[\xD0\xB4|]"}},
      {"<!DOCTYPE a [<!ENTITY e 'expanded'>]><a>&e;</a>", V{"a[expanded|]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.xml), c.expected) << c.xml;
}

TEST(XmlStream, Utf16Document) {
  // The string is UTF-16LE with a byte order mark: 2 bytes for the mark plus 8 code units of 2
  // bytes each gives 18. The one non-ASCII unit must come out as the same two UTF-8 bytes as in
  // the byte-order-mark case above.
  const std::string xml("\xFF\xFE<\0a\0>\0\x34\x04<\0/\0a\0>\0", 18);
  EXPECT_EQ(dump(xml), std::vector<std::string>{"a[\xD0\xB4|]"});
}

TEST(XmlStream, NamesMatchByNamespaceNotPrefix) {
  Recorder r;
  parse(
      "<p:a xmlns:p='urn:u' xmlns:q='urn:v' xmlns:z='urn:u2'><q:b/><b xmlns='urn:u'/><p:c/><q:a/><z:a/><a/>"
      "<p:bb/><p:ab/></p:a>",
      kVocabulary, r);
  // Each pair gives the tag expected for one element, in order. For example, q:b resolves to
  // urn:v, which is namespace 1, and (1, "b") is entry 2, so the tag is {1, 2}. For z:a, urn:u2 is
  // not in the table, so both parts are kOther. A bare a has no namespace at all, so it is also
  // {kOther, kOther}. p:c is in urn:u, but no name c is listed, so it gets {0, kOther}.
  const struct {
    std::uint16_t ns, name;
  } expected[] = {{0, 0},           {1, 2},           {0, 1},      {0, kOther}, {1, kOther},
                  {kOther, kOther}, {kOther, kOther}, {0, kOther}, {0, kOther}};
  ASSERT_EQ(r.elements.size(), std::size(expected));
  for (std::size_t i = 0; i < r.elements.size(); ++i) {
    EXPECT_EQ(r.elements[i].tag.ns, expected[i].ns) << r.elements[i].name;
    EXPECT_EQ(r.elements[i].tag.name, expected[i].name) << r.elements[i].name;
  }
}

// Names bound to the fixed xml prefix come out with its URI. Attributes, whatever their prefix,
// never show up in the dump.
TEST(XmlStream, NamespaceScopes) {
  using V = std::vector<std::string>;
  const struct {
    const char* xml;
    V expected;
  } cases[] = {
      {"<a><b xmlns:p='urn:u'><p:c/></b><c xmlns='urn:v'><d xmlns='' p:x='1' xmlns:p='urn:w'/></c></a>",
       V{"a[|]", "b[|]", "{urn:u}c[|]", "{urn:v}c[|]", "d[|]"}},
      {"<p:a xmlns:p='urn:u'><p:b xmlns:p='urn:v'/><p:c/></p:a>",
       V{"{urn:u}a[|]", "{urn:v}b[|]", "{urn:u}c[|]"}},
      {"<xml:a xml:lang='ru'/>", V{"{http://www.w3.org/XML/1998/namespace}a[|]"}},
      {"<a xmlns:p='urn:u' xmlns:q='urn:v' p:x='1' q:x='2' x='3'/>", V{"a[|]"}},
      {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", V{"a[|]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.xml), c.expected) << c.xml;

  // Each document breaks a namespace rule: a prefix used outside its scope or never bound, two
  // attributes with one expanded name, an empty prefixed binding, a misuse of the reserved xml or
  // xmlns prefixes or their URIs, or a name with more than one colon or an empty part.
  const char* broken[] = {
      "<a><b xmlns:p='urn:u'/><p:c/></a>",                     // out of scope
      "<a p:x='1'/>",                                          // unbound attribute prefix
      "<a xmlns:p='urn:u' xmlns:q='urn:u' p:x='1' q:x='2'/>",  // one expanded name twice
      "<a xmlns:p=''/>",                                       // a prefix undeclared
      "<a xmlns:xml='urn:u'/>",
      "<a xmlns:xmlns='urn:u'/>",
      "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns:p='http://www.w3.org/2000/xmlns/'/>",
      "<a:b:c xmlns:a='urn:a'/>",  // not a qualified name
      "<a x:y:z='1' xmlns:x='urn:x'/>",
      "<a:/>",
      "<:a/>",
      "<a xmlns:='urn:a'/>",
  };
  for (const char* xml : broken) EXPECT_THROW(dump(xml), XmlError) << xml;

  // Past a handful, attributes are sorted to find two of one expanded name.
  std::string many = "<a xmlns:p='urn:u' xmlns:q='urn:u'";
  for (int i = 0; i < 20; ++i) many += " p:x" + std::to_string(i) + "='1'";
  EXPECT_EQ(dump(many + "/>"), std::vector<std::string>{"a[|]"});
  EXPECT_THROW(dump(many + " q:x7='2'/>"), XmlError);

  // Past a few dozen bindings (crossed here inside the child) prefixes are looked up another way:
  // shadowing and the ends of scopes hold the same.
  std::string crowded = "<a";
  for (int i = 0; i < 60; ++i) crowded += " xmlns:q" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
  crowded += "><q5:b xmlns:q5='urn:x'";
  for (int i = 60; i < 80; ++i) crowded += " xmlns:q" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
  crowded += "><q5:c/><q70:c/></q5:b><q5:d/><e xmlns:n='urn:n'><n:f/></e>";
  EXPECT_EQ(dump(crowded + "</a>"),
            (std::vector<std::string>{"a[|]", "{urn:x}b[|]", "{urn:x}c[|]", "{urn:70}c[|]", "{urn:5}d[|]",
                                      "e[|]", "{urn:n}f[|]"}));
  EXPECT_THROW(dump(crowded + "<n:g/></a>"), XmlError);
  EXPECT_THROW(dump(crowded + "<q70:g/></a>"), XmlError);
}

// Random small documents that declare, redeclare and undeclare prefixes, use them (and some never
// declared) on elements and attributes, and break the namespace rules now and then, read by the
// reader and by Expat's own namespace mode: the same documents are refused, and the rest give the
// same names in the same order.
TEST(XmlStream, NamespacesResolveAsExpatResolvesThem) {
  // The seed is fixed, so the same 3000 documents are generated on every run. Only the high bits
  // of the state are used to choose each pick.
  unsigned long long state = 11;
  const auto pick = [&](std::size_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(state >> 33) % n;
  };
  // Broken names and bindings are the rarer picks, so that most documents are well-formed.
  const char* const element_names[] = {"a",   "b",     "p:a", "p:b",   "q:a",    "p:a",
                                       "q:b", "xml:a", "r:a", "p:a:b", "xmlns:a"};
  const char* const attributes[] = {"x",       "y",       "p:x",   "q:x",      "p:y",
                                    "xmlns:p", "xmlns:q", "xmlns", "xml:lang", "r:x"};
  const char* const uris[] = {"urn:1",
                              "urn:2",
                              "urn:1",
                              "urn:2",
                              "urn:1",
                              "urn:2",
                              "urn:1",
                              "urn:2",
                              "",
                              "http://www.w3.org/XML/1998/namespace",
                              "http://www.w3.org/2000/xmlns/"};
  const auto rare = [&](std::size_t common, std::size_t all) {
    return pick(20) == 0 ? pick(all) : pick(common);
  };
  std::function<void(std::string&, int)> element = [&](std::string& xml, int depth) {
    const std::string name = element_names[rare(std::size(element_names) - 3, std::size(element_names))];
    xml += "<" + name;
    // In four documents out of five the root binds p and q. The root never takes xmlns: attributes
    // from the list, so it can never write that pair twice.
    if (depth == 0 && pick(5) != 0) xml += " xmlns:p='urn:1' xmlns:q='urn:2'";
    std::vector<std::string> used;
    for (std::size_t n = pick(4); n-- > 0;) {
      const std::string attribute = attributes[rare(std::size(attributes) - 2, std::size(attributes))];
      // This skips only a literal repeat of one attribute. Two prefixes bound to the same URI can
      // still give one expanded name twice, and both parsers must refuse that.
      if (std::find(used.begin(), used.end(), attribute) != used.end() ||
          (depth == 0 && attribute.rfind("xmlns:", 0) == 0))
        continue;
      used.push_back(attribute);
      // Every attribute starting with xmlns gets a URI, including the default namespace
      // declaration; all others get "v".
      xml += " " + attribute + "='" +
             (attribute.rfind("xmlns", 0) == 0 ? uris[rare(std::size(uris) - 3, std::size(uris))] : "v") + "'";
    }
    xml += ">";
    // Elements nest at most five levels deep, and each one has up to three children.
    if (depth < 4)
      for (std::size_t n = pick(4); n-- > 0;) element(xml, depth + 1);
    xml += "</" + name + ">";
  };

  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string xml;
    element(xml, 0);

    Recorder ours;
    bool ours_ok = true;
    try {
      parse(xml, kVocabulary, ours);
    } catch (const XmlError&) {
      ours_ok = false;
    }
    std::vector<std::string> our_names;
    for (const auto& e : ours.elements) our_names.push_back(e.name);

    std::vector<std::string> expat_names;
    // Expat reports the URI and the local name joined by the separator passed here.
    XML_Parser p = XML_ParserCreateNS(nullptr, '|');
    XML_SetUserData(p, &expat_names);
    // Expat names an element "uri|local", or "local" outside any namespace.
    XML_SetStartElementHandler(p, [](void* names, const XML_Char* name, const XML_Char**) {
      const std::string_view n(name);
      const auto bar = n.find('|');
      static_cast<std::vector<std::string>*>(names)->push_back(bar == std::string_view::npos
                                                                   ? std::string(n)
                                                                   : "{" + std::string(n.substr(0, bar)) + "}" +
                                                                         std::string(n.substr(bar + 1)));
    });
    // The whole document is parsed in one final call. Expat's names are kept up to the point where
    // it failed, just like ours.
    const bool expat_ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);

    // For a refused document, equal name lists also mean that both parsers stopped at the same
    // element.
    ASSERT_EQ(ours_ok, expat_ok) << xml;
    ASSERT_EQ(our_names, expat_names) << xml;
    refused += !ours_ok;
  }
  // Both kinds of document came up often.
  EXPECT_GT(refused, 300) << "refused";
  EXPECT_LT(refused, 2700) << "refused";
}

TEST(XmlStream, ManyPrefixesCostNoScanOfThemAll) {
  // A hundred thousand prefixes declared at the root, and elements that take turns between the
  // first and the last: each name is resolved without going over the others.
  constexpr int kPrefixes = 100'000;
  std::string xml = "<r";
  for (int i = 0; i < kPrefixes; ++i) xml += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
  xml += ">";
  // Odd-numbered elements use the first prefix bound and even-numbered ones the last, so
  // elements[1] is in urn:99999 and elements[2] in urn:0.
  for (int i = 0; i < kPrefixes; ++i) xml += i % 2 ? "<p0:a/>" : "<p99999:a/>";
  xml += "</r>";
  Recorder r;
  parse(xml, kVocabulary, r);
  ASSERT_EQ(r.elements.size(), kPrefixes + 1u);
  EXPECT_EQ(r.elements[1].name, "{urn:99999}a");
  EXPECT_EQ(r.elements[2].name, "{urn:0}a");
}

TEST(XmlStream, ParseIntoTheParsersBuffer) {
  const std::string xml = "<a>x<b>y</b>z</a>";
  // fill writes into the buffer the parser hands it and returns how many bytes it wrote. The first
  // case also checks that fill is asked for exactly the announced size.
  auto dump_into = [](std::size_t size, const Fill& fill) {
    Recorder r;
    parse_into(size, fill, kVocabulary, r);
    return r.dump();
  };
  EXPECT_EQ(dump_into(xml.size(),
                      [&](char* buf, std::size_t size) {
                        EXPECT_EQ(size, xml.size());
                        xml.copy(buf, size);
                        return xml.size();
                      }),
            dump(xml));
  // Fewer bytes than announced: the document is what was written.
  EXPECT_EQ(dump_into(100, [&](char* buf, std::size_t) { return xml.copy(buf, 100); }), dump(xml));
  // The 3 bytes "<a>" leave the root open, so the parse fails as XML.
  EXPECT_THROW(dump_into(10, [](char* buf, std::size_t) { return std::string("<a>").copy(buf, 3); }), XmlError);
  // The exception fill throws comes out as it is, not as an XmlError.
  EXPECT_THROW(dump_into(10, [](char*, std::size_t) -> std::size_t { throw LimitError("from fill"); }),
               LimitError);
  // An empty part is a document without a root, as parse() reads it, not a failure to get memory
  // (Expat has no buffer to give for nothing).
  bool filled = false;
  // With a size of 0, fill is never called, and the parse fails for lack of a root element.
  EXPECT_THROW(dump_into(0,
                         [&](char*, std::size_t) -> std::size_t {
                           filled = true;
                           return 0;
                         }),
               XmlError);
  EXPECT_FALSE(filled);
}

// The handler's own exception type passes through, and no start arrives after the throw, so the
// count stays at 2.
TEST(XmlStream, WhatTheHandlerThrowsEndsTheReading) {
  struct Thrower final : Handler {
    int starts = 0;
    void start(Tag, std::string_view, const char*) override {
      if (++starts == 2) throw std::runtime_error("enough");
    }
    void end(Tag) override {}
    void chars(std::string_view, Place) override {}
  } h;
  EXPECT_THROW(parse("<a><b/><c/><d/></a>", kVocabulary, h), std::runtime_error);
  EXPECT_EQ(h.starts, 2);
}

TEST(XmlStream, MalformedInputRaises) {
  // The cases are: nothing, no root, an unclosed root, mismatched tags, two roots, an undefined
  // entity, a control character, a truncated UTF-8 sequence, an unbound prefix and a repeated
  // attribute.
  const char* cases[] = {
      "",         "plain text",         "<a>",         "<a></b>",
      "<a/><b/>", "<a>&undefined;</a>", "<a>\x01</a>", "<a>\xC3</a>",
      "<n:a/>",   "<a x='1' x='2'/>",
  };
  for (const char* xml : cases) EXPECT_THROW(dump(xml), XmlError) << xml;
}

TEST(XmlStream, ErrorMessageNamesThePlace) {
  try {
    // The mismatched end tag is on the second line, after the newline.
    dump("<a>\n<b></a>");
    FAIL() << "no error";
  } catch (const XmlError& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
}

TEST(XmlStream, EntityExpansionAttackIsALimit) {
  // Each entity repeats the previous one ten times, so e10 expands to 10^10 copies of e0's text.
  // The parse must stop with LimitError instead of building that text.
  std::string xml = "<!DOCTYPE a [<!ENTITY e0 'laugh laugh laugh laugh laugh'>";
  for (int i = 1; i <= 10; ++i) {
    xml += "<!ENTITY e" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) xml += "&e" + std::to_string(i - 1) + ";";
    xml += "'>";
  }
  xml += "]><a>&e10;</a>";
  EXPECT_THROW(dump(xml), LimitError);
}

// External entities and the DTD are ignored: the entity reference leaves nothing behind, and the
// element stays empty.
TEST(XmlStream, ExternalEntitiesAndDtdAreNeverLoaded) {
  // Were the file read, its text would appear in the element, or the parse would fail.
  const char* cases[] = {
      "<!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><a>&e;</a>",
      "<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a></a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM 'file:///etc/passwd'> %p;]><a></a>",
  };
  for (const char* xml : cases) EXPECT_EQ(dump(xml), std::vector<std::string>{"a[|]"}) << xml;
}

TEST(XmlStream, ElementAndTextLimits) {
  ExtractLimits limits;
  limits.max_xml_elements = 3;
  // With a limit of 3, a three-element document passes, and a fourth element raises LimitError.
  EXPECT_EQ(dump("<a><b/><c/></a>", limits).size(), 3u);
  EXPECT_THROW(dump("<a><b/><c/><d/></a>", limits), LimitError);
  // Entities multiply elements beyond what the bytes suggest.
  EXPECT_THROW(dump("<!DOCTYPE a [<!ENTITY e '<b/><b/><b/>'>]><a>&e;</a>", limits), LimitError);

  limits = ExtractLimits{};
  limits.max_xml_text = 6;
  // The limit counts all text together, tails included: 3 + 3 = 6 passes, 3 + 4 = 7 fails, and the
  // two expansions of the entity make 8.
  EXPECT_EQ(dump("<a>abc<b/>def</a>", limits), (std::vector<std::string>{"a[abc|]", "b[|def]"}));
  EXPECT_THROW(dump("<a>abc<b/>defg</a>", limits), LimitError);
  EXPECT_THROW(dump("<!DOCTYPE a [<!ENTITY e 'abcd'>]><a>&e;&e;</a>", limits), LimitError);
}

TEST(XmlStream, MillionLevelsDeepCostNoStack) {
  constexpr int kDepth = 1'000'000;
  std::string xml;
  // Each level takes 3 bytes to open and 4 to close, which gives 7 per level, plus room for the
  // leaf text.
  xml.reserve(kDepth * 7 + 16);
  for (int i = 0; i < kDepth; ++i) xml += "<a>";
  xml += "leaf";
  for (int i = 0; i < kDepth; ++i) xml += "</a>";
  struct Depth final : Handler {
    std::size_t depth = 0, deepest = 0, starts = 0, ends = 0;
    std::string text;
    // deepest can only equal the number of starts if every start comes before any end, which
    // proves the nesting reached the full depth.
    void start(Tag, std::string_view, const char*) override { deepest = std::max(deepest, ++depth), ++starts; }
    void end(Tag) override { --depth, ++ends; }
    void chars(std::string_view piece, Place place) override {
      EXPECT_EQ(place, Place::Text);
      EXPECT_EQ(depth, deepest);
      text += piece;
    }
  } h;
  // The handler has no recursion of its own, so getting through parse at this depth shows that the
  // reader does not use one stack frame per open element.
  parse(xml, kVocabulary, h);
  EXPECT_EQ(h.starts, static_cast<std::size_t>(kDepth));
  EXPECT_EQ(h.ends, h.starts);
  EXPECT_EQ(h.deepest, h.starts);
  EXPECT_EQ(h.text, "leaf");
}

}  // namespace
}  // namespace talmir::xmlstream
