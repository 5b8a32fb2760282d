/*
 * Checks the XML tree parser by parsing small documents and comparing the result against expected
 * element lists, navigation results, sizes and thrown errors. Most tests flatten a tree with dump,
 * which walks it with visit and writes each element's tag, text and tail, so one string vector
 * compares a whole tree. Tags appear as a bare local name or as {namespace}local. Malformed input
 * must raise XmlError, and going past ExtractLimits, directly or through entity expansion, must
 * raise LimitError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/errors.hpp"
#include "extract/xmltree.hpp"

namespace talmir::xmltree {
namespace {

// Every element as "tag[text|tail]" in document order.
std::vector<std::string> dump(const Tree& t) {
  std::vector<std::string> out;
  // visit calls the callback once per element of the subtree, and the expected lists below show a
  // parent before its children, with children from left to right.
  t.visit(t.root(), [&](Id e) {
    out.push_back(std::string(t.tag(e)) + "[" + std::string(t.text(e)) + "|" + std::string(t.tail(e)) + "]");
  });
  return out;
}

TEST(XmlTree, TextTailAndNames) {
  using V = std::vector<std::string>;
  // Text is what comes before an element's first child, and tail is what follows its end tag up to
  // the next sibling or the parent's end. Comments and processing instructions vanish and the text
  // around them joins up. CR and CRLF both become LF.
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
  for (const auto& c : cases) EXPECT_EQ(dump(Tree::parse(c.xml)), c.expected) << c.xml;
}

TEST(XmlTree, Utf16Document) {
  // The explicit length of 18 keeps the zero bytes inside each UTF-16 code unit, where a C string
  // would end. The FF FE prefix marks little-endian order, and the text must come out as the same
  // UTF-8 bytes as in the byte-order-mark case.
  const std::string xml("\xFF\xFE<\0a\0>\0\x34\x04<\0/\0a\0>\0", 18);
  EXPECT_EQ(dump(Tree::parse(xml)), std::vector<std::string>{"a[\xD0\xB4|]"});
}

TEST(XmlTree, ParseIntoTheParsersBuffer) {
  const std::string xml = "<a>x<b>y</b>z</a>";
  // parse_into gives the callback a buffer of the announced size and parses only the byte count
  // the callback returns. Here all 17 bytes are written, so the tree must match a plain parse.
  const Tree direct = Tree::parse_into(xml.size(), [&](char* buf, std::size_t size) {
    EXPECT_EQ(size, xml.size());
    xml.copy(buf, size);
    return xml.size();
  });
  EXPECT_EQ(dump(direct), dump(Tree::parse(xml)));
  // Fewer bytes than announced: the document is what was written.
  EXPECT_EQ(dump(Tree::parse_into(100, [&](char* buf, std::size_t) { return xml.copy(buf, 100); })),
            dump(Tree::parse(xml)));
  // Three written bytes make an unclosed element, which is malformed. An exception thrown by the
  // callback itself comes out unchanged.
  EXPECT_THROW(Tree::parse_into(10, [](char* buf, std::size_t) { return std::string("<a>").copy(buf, 3); }),
               XmlError);
  EXPECT_THROW(Tree::parse_into(10, [](char*, std::size_t) -> std::size_t { throw LimitError("from fill"); }),
               LimitError);
}

TEST(XmlTree, Navigation) {
  const Tree t = Tree::parse(
      "<r xmlns:n='urn:n'><x><n:k>deep</n:k></x><n:k>first child</n:k><y/><n:k>second child</n:k></r>");
  // find_descendant searches the whole subtree in document order, so it reaches the k nested
  // inside x before the direct child k. find_child looks only one level down.
  const Id deep = t.find_descendant(t.root(), "{urn:n}k");
  const Id child = t.find_child(t.root(), "{urn:n}k");
  ASSERT_NE(deep, npos);
  ASSERT_NE(child, npos);
  EXPECT_EQ(t.text(deep), "deep");
  EXPECT_EQ(t.text(child), "first child");
  EXPECT_EQ(t.find_child(t.root(), "k"), npos);          // namespace matters
  EXPECT_EQ(t.find_child(t.root(), "{urn:n}z"), npos);   // unknown name
  EXPECT_EQ(t.find_descendant(deep, "{urn:n}k"), npos);  // below, not itself

  std::vector<std::string> children;
  for (Id c = t.first_child(t.root()); c != npos; c = t.next_sibling(c)) children.emplace_back(t.tag(c));
  EXPECT_EQ(children, (std::vector<std::string>{"x", "{urn:n}k", "y", "{urn:n}k"}));
  EXPECT_EQ(t.parent(deep), t.first_child(t.root()));
  EXPECT_EQ(t.parent(t.root()), npos);
  EXPECT_EQ(t.next_sibling(t.root()), npos);
  EXPECT_EQ(t.first_child(deep), npos);
  EXPECT_EQ(t.size(), 6u);
}

TEST(XmlTree, MalformedInputRaises) {
  const char* cases[] = {
      "",         "plain text",         "<a>",         "<a></b>",
      "<a/><b/>", "<a>&undefined;</a>", "<a>\x01</a>", "<a>\xC3</a>",
      "<n:a/>",   "<a x='1' x='2'/>",
  };
  for (const char* xml : cases) EXPECT_THROW(Tree::parse(xml), XmlError) << xml;
}

TEST(XmlTree, ErrorMessageNamesThePlace) {
  try {
    Tree::parse("<a>\n<b></a>");
    FAIL() << "no error";
  } catch (const XmlError& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
}

TEST(XmlTree, EntityExpansionAttackIsALimit) {
  std::string xml = "<!DOCTYPE a [<!ENTITY e0 'laugh laugh laugh laugh laugh'>";
  for (int i = 1; i <= 10; ++i) {
    xml += "<!ENTITY e" + std::to_string(i) + " '";
    // Each entity holds ten references to the one before it, so e10 would expand to ten to the
    // tenth copies of e0's text. The parser must stop at a limit instead of building that text.
    for (int k = 0; k < 10; ++k) xml += "&e" + std::to_string(i - 1) + ";";
    xml += "'>";
  }
  xml += "]><a>&e10;</a>";
  EXPECT_THROW(Tree::parse(xml), LimitError);
}

TEST(XmlTree, ExternalEntitiesAndDtdAreNeverLoaded) {
  // Were the file read, its text would appear in the element, or the parse would fail.
  const char* cases[] = {
      "<!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><a>&e;</a>",
      "<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a></a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM 'file:///etc/passwd'> %p;]><a></a>",
  };
  for (const char* xml : cases) {
    const Tree t = Tree::parse(xml);
    EXPECT_EQ(t.text(t.root()), "") << xml;
    EXPECT_EQ(t.size(), 1u) << xml;
  }
}

TEST(XmlTree, ElementAndTextLimits) {
  ExtractLimits limits;
  limits.max_xml_elements = 3;
  EXPECT_EQ(Tree::parse("<a><b/><c/></a>", limits).size(), 3u);
  EXPECT_THROW(Tree::parse("<a><b/><c/><d/></a>", limits), LimitError);
  // Entities multiply elements beyond what the bytes suggest.
  EXPECT_THROW(Tree::parse("<!DOCTYPE a [<!ENTITY e '<b/><b/><b/>'>]><a>&e;</a>", limits), LimitError);

  limits = ExtractLimits{};
  limits.max_xml_text = 6;
  // The text limit counts text and tails together, and it is inclusive, as the element limit is.
  // Three bytes plus three equals the limit of 6 and passes, one more byte throws, and two
  // expansions of a four-byte entity reach 8.
  EXPECT_EQ(Tree::parse("<a>abc<b/>def</a>", limits).tail(1), "def");
  EXPECT_THROW(Tree::parse("<a>abc<b/>defg</a>", limits), LimitError);
  EXPECT_THROW(Tree::parse("<!DOCTYPE a [<!ENTITY e 'abcd'>]><a>&e;&e;</a>", limits), LimitError);
}

TEST(XmlTree, MillionLevelsDeepCostNoStack) {
  constexpr int kDepth = 1'000'000;
  std::string xml;
  xml.reserve(kDepth * 7 + 16);
  for (int i = 0; i < kDepth; ++i) xml += "<a>";
  xml += "leaf";
  for (int i = 0; i < kDepth; ++i) xml += "</a>";
  const Tree t = Tree::parse(xml);
  ASSERT_EQ(t.size(), static_cast<std::size_t>(kDepth));
  const Id last = kDepth - 1;
  EXPECT_EQ(t.text(last), "leaf");
  // Ids follow document order with the root at 0, so the deepest element is kDepth - 1 and end of
  // the root is one past it. The parent walk takes one step for each level above the deepest
  // element.
  EXPECT_EQ(t.end(t.root()), static_cast<Id>(kDepth));
  EXPECT_EQ(t.find_descendant(t.root(), "b"), npos);
  std::size_t seen = 0;
  t.visit(t.root(), [&](Id) { ++seen; });
  EXPECT_EQ(seen, t.size());
  Id up = last, steps = 0;
  while (t.parent(up) != npos) up = t.parent(up), ++steps;
  EXPECT_EQ(steps, last);
}

}  // namespace
}  // namespace talmir::xmltree
