/*
 * Builds small compound files with WordBuilder and CfbBuilder and checks the text doc2text takes
 * out of them. The cases cover how paragraph ends, cell ends, controls, fields and code-page bytes
 * become lines, and how stories and the container's layout are found. They also pin which inputs
 * give no text and which raise ExtractError, EncryptedError, OldFormatError or LimitError.
 * extract() builds the file and calls doc2text, and show() turns a missing result into "<false>"
 * so that a failure prints beside the expected text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/htmldiff.hpp"
#include "extract/detail/marks.hpp"
#include "extract/detail/xmlstream.hpp"
#include "extract/docext.hpp"
#include "extract/errors.hpp"
#include "tests/support/cfb_builder.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir {
namespace {

using docext::doc2text;
using test::CfbBuilder;
using test::WordBuilder;

// The line that stands for each empty paragraph; for example, "A\r\rB" gives A, this mark and B.
const std::u32string kMark(EMPTY_PARAGRAPH_MARK);

// base is the container to build into, so a test can set its byte order, sector size, root name or
// extra storages first.
std::optional<std::u32string> extract(const WordBuilder& w, CfbBuilder base = {}) {
  return doc2text(w.build(std::move(base)).bytes);
}

std::string show(const std::optional<std::u32string>& t) { return t ? utf8_encode(*t) : "<false>"; }

struct PieceCase {
  const char* what;
  std::vector<test::WordPiece> pieces;
  std::u32string text;
};

// 16-bit pieces hold UTF-16LE text; 8-bit pieces pass true in the flag and, as the cases below
// show, are read as code page 1252.
test::WordPiece p16(std::u16string_view s) { return {test::utf16le(s), false}; }
test::WordPiece p8(std::string s) { return {std::move(s), true}; }

TEST(DocText, PiecesBecomeLines) {
  // A final paragraph end adds no line, while two ends in a row make an empty paragraph. Field
  // results stay, while pictures and controls go whole. Field markers the passes cannot pair, as
  // in the nested and line-crossing cases, stay as marker words. A surrogate pair becomes two
  // U+FFFD, one per unit, and noncharacters are dropped while U+FDCF, just below their range,
  // stays.
  const std::vector<PieceCase> cases = {
      {"paragraphs", {p16(u"Hello\rWorld\r")}, U"Hello\nWorld"},
      {"empty paragraph", {p16(u"A\r\rB")}, U"A\n" + kMark + U"\nB"},
      {"only a paragraph end", {p16(u"\r")}, kMark},
      {"empty lines first, last and only", {p16(u"\rA\r\r")}, kMark + U"\nA\n" + kMark},
      {"nothing but empty lines", {p8("\r\n\r\n\x0C")}, kMark + U"\n" + kMark + U"\n" + kMark},
      {"no text", {}, U""},
      {"tab and other controls vanish", {p16(u"one\ttwo\x01\x08\x0B\x0C\x1F!")}, U"onetwo!"},
      {"cell end",
       {p16(u"a\x07"
            u"b")},
       U"a\nb"},
      {"hyperlink", {p16(u"See \x13 HYPERLINK \"http://x.org\" \x14visible\x15 now")}, U"See visible now"},
      {"picture",
       {p16(u"a\x13 INCLUDEPICTURE \"p.png\" \\* MERGEFORMAT \x14\x01\x15"
            u"b")},
       U"ab"},
      {"control",
       {p16(u"a\x13   htmlcontrol Forms.1 \x14\x01\x15"
            u"b")},
       U"ab"},
      {"empty result", {p16(u"x\x13 PAGE \x14\x15y")}, U"xy"},
      {"nested field",
       {p16(u"<\x13 IF \x13 PAGE \x14"
            u"1\x15 = 1 \x14R\x15>")},
       U"<1 = 1 HYPER14RHYPER15>"},
      {"field over a line end", {p16(u"\x13 REF a\r\x14r\x15")}, U"HYPER13 REF a\nHYPER14rHYPER15"},
      {"no-break space and NEL",
       {p16(u"a\u00A0"
            u"b\x85"
            u"c")},
       U"a\u00A0"
       U"b\nc"},
      {"surrogates and noncharacters",
       {p16(u"\xD83D\xDE00|\xFFFF\xFFFE\xFDD0\xFDEF\xFDCF")},
       U"\uFFFD\uFFFD|\uFDCF"},
      {"8-bit code page 1252",
       {p8("caf\xE9 \x93q\x94 \x80 \x81\x8D\x8F\x90\x9D")},
       U"caf\u00E9 \u201Cq\u201D \u20AC \x81\x8D\x8F\x90\x9D"},
      {"8-bit cell end and field",
       {p8("a\rb\x07"
           "c\x13 PAGE \x14"
           "1\x15")},
       U"a\nb\nc1"},
      {"8-bit tab and line breaks stay",
       {p8("a\tb\nc\x0B"
           "d\x0C"
           "e\r\x1E\x1F"
           "f")},
       U"a\tb\nc\nd\ne\nf"},
      {"8-bit then 16-bit", {p8("abc "), p16(u"d\u00E9f\u0416")}, U"abc d\u00E9f\u0416"},
      {"CR LF in 8-bit text", {p8("a\r\nb\r\n\r\nc")}, U"a\nb\n" + kMark + U"\nc"},
      {"line breaks without empty lines",
       {p8("a\r\nbc\x0B"
           "d\r\n"),
        p16(u"e\u2028"
            u"f\x85g\r")},
       U"a\nbc\nd\ne\nf\ng"},
  };
  for (const PieceCase& c : cases) {
    WordBuilder w;
    w.pieces = c.pieces;
    EXPECT_EQ(show(extract(w)), utf8_encode(c.text)) << c.what;
  }
}

// Below 0x20 an 8-bit byte means what the same 16-bit code unit means, except the tab and the
// line breaks 0x0A to 0x0D, which 8-bit text keeps as they are.
TEST(DocText, EightBitControlsMeanWhatTheir16BitUnitsMean) {
  // For each code below 0x20 the same value is stored once as 8-bit and once as 16-bit text,
  // between a and b.
  for (unsigned c = 0; c < 0x20; ++c) {
    WordBuilder narrow, wide;
    narrow.add8(std::string("a") + static_cast<char>(c) + "b");
    wide.add16(std::u16string(u"a") + static_cast<char16_t>(c) + u"b");
    const std::string text8 = show(extract(narrow)), text16 = show(extract(wide));
    if (c == 0x09) {
      EXPECT_EQ(text8, "a\tb");
      EXPECT_EQ(text16, "ab");
    } else if (c >= 0x0A && c <= 0x0C) {
      EXPECT_EQ(text8, "a\nb") << c;
      EXPECT_EQ(text16, "ab") << c;
    } else {
      EXPECT_EQ(text8, text16) << c;
      // Codes 0x13 to 0x15 map to 13 to 15; for example, 0x14 gives "HYPER14".
      const std::string marker = "HYPER" + std::to_string(c - 0x13 + 13);  // a field character alone
      // 0x07 and 0x0D become a line break in both forms; 0x0D lands in this branch because only
      // 0x0A to 0x0C differ between the forms.
      EXPECT_EQ(text8, c == 0x07 || c == 0x0D   ? "a\nb"
                       : c >= 0x13 && c <= 0x15 ? "a" + marker + "b"
                                                : "ab")
          << c;
    }
  }
}

// The same document stored as 8-bit and as 16-bit text, with a table, a field, a hyperlink and the
// marks of pictures, notes and drawn objects: the same lines, and a well-formed report page.
TEST(DocText, EightBitTwinOfA16BitDocument) {
  const std::string stored =
      "Prices\r"
      "Item\x07"
      "Cost\x07\x07"
      "Tea\x07"
      "3\x07\x07"
      "Page \x13 PAGE \\* MERGEFORMAT \x14"
      "7\x15 of \x13 NUMPAGES \x14"
      "9\x15\r"
      "See \x13 HYPERLINK \"http://example.org\" \x14the site\x15.\r"
      "Picture\x01 here\x08, note\x02 there\x05, optional\x1F"
      "break\x1E"
      "hyphen\x0E\x10\r"
      "\x13 INCLUDEPICTURE \"p.png\" \x14\x01\x15"
      "End\r";
  WordBuilder narrow, wide;
  narrow.add8(stored);
  std::u16string units;
  // Each byte widens through unsigned char to the same code unit, so the 16-bit copy holds the
  // same characters.
  for (const char ch : stored) units.push_back(static_cast<unsigned char>(ch));
  wide.add16(units);
  const auto text8 = extract(narrow), text16 = extract(wide);
  ASSERT_TRUE(text8 && text16);
  // A second cell end in a row closes a table row and gives an empty-paragraph line. The other
  // control units vanish, and the picture field goes whole.
  EXPECT_EQ(show(text8),
            utf8_encode(U"Prices\nItem\nCost\n" + kMark + U"\nTea\n3\n" + kMark +
                        U"\nPage 7 of 9\nSee the site.\nPicture here, note there, optionalbreakhyphen\nEnd"));
  EXPECT_EQ(split_lines(*text16), split_lines(*text8));

  WordBuilder edited;
  edited.add16(
      u"Prices\rItem\x07"
      u"Cost\x07\x07"
      u"Tea\x07"
      u"4\x07\x07"
      u"End\r");
  // The left side is the extracted 8-bit text and the right side an edit with one changed cell;
  // the diff page must parse as XML.
  const std::string page =
      textdiff::HtmlDiff().make_file_utf8(list_of_lines(*text8), list_of_lines(*extract(edited)));
  // A handler that ignores every event, so only the parse itself, which must not throw, is
  // checked.
  struct Ignore final : xmlstream::Handler {
    void start(xmlstream::Tag, std::string_view, const char*) override {}
    void end(xmlstream::Tag) override {}
    void chars(std::string_view, xmlstream::Place) override {}
  } well_formed;
  EXPECT_NO_THROW(xmlstream::parse(page, {}, well_formed));
  EXPECT_NE(page.find("Page 7 of 9"), std::string::npos);
}

TEST(DocText, StoriesFollowOneAnotherUpToLastCP) {
  WordBuilder w;
  w.add16(u"Main\r");
  w.add16(u"Note\r");
  w.add16(u"\r");
  // Three pieces of 5, 5 and 1 characters exactly fill lastCP 11, and the lone paragraph end
  // becomes the empty-paragraph line.
  w.counts = {5, 5};  // ccpText, ccpFtn: lastCP = 5 + 5 + 1
  EXPECT_EQ(show(extract(w)), utf8_encode(U"Main\nNote\n" + kMark));

  // Every story count adds to lastCP; a CP array that never reaches it is damage.
  WordBuilder all;
  // The eight counts sum to 135, and the extra one makes lastCP 136. Raising the last count to 9
  // asks for 137, which is damage, while a lone main-text count of 100 needs no extra character.
  all.add8(std::string(100 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 1, 'x'));
  all.counts = {100, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(extract(all)->size(), 136u);
  all.counts = {100, 2, 3, 4, 5, 6, 7, 9};
  EXPECT_THROW(extract(all), ExtractError);
  WordBuilder plain;
  plain.add8(std::string(100, 'y'));
  plain.counts = {100};
  EXPECT_EQ(extract(plain)->size(), 100u);
}

TEST(DocText, ByteOrderAndSectorSizeOfTheContainer) {
  WordBuilder w;
  w.add16(u"Hello\r");
  w.add8("W\xF6rld");
  w.tableOne = true;
  // Both byte orders are tried, with 512- and 4096-byte sectors and the larger under container
  // version 4; tableOne makes 1Table the table stream that is read.
  for (const bool little : {true, false}) {
    for (const unsigned shift : {9u, 12u}) {
      CfbBuilder b;
      b.littleEndian = little;
      b.sectorShift = shift;
      b.version = shift == 12 ? 4 : 3;
      EXPECT_EQ(show(extract(w, b)), "Hello\nWörld") << little << shift;
    }
  }
  // A large document lives in regular sectors rather than the mini stream.
  WordBuilder large;
  // 6000 UTF-16 units make a 12000-byte stream.
  large.add16(std::u16string(6000, u'z'));
  EXPECT_EQ(extract(large)->size(), 6000u);
}

TEST(DocText, TableStreamAndWordDocumentLookup) {
  const test::ByteWriter le{true};
  WordBuilder w;
  w.add16(u"outer");
  w.tableOne = true;

  CfbBuilder wrongTable;  // the flag asks for 1Table, only 0Table exists
  wrongTable.addStream(u"WordDocument", w.wordDocument(le));
  wrongTable.addStream(u"0Table", w.tableStream(le));
  // A missing stream gives no text rather than an exception.
  EXPECT_EQ(doc2text(wrongTable.build().bytes), std::nullopt);

  CfbBuilder noDocument;
  noDocument.addStream(u"1Table", w.tableStream(le));
  EXPECT_EQ(doc2text(noDocument.build().bytes), std::nullopt);

  // An embedded document listed first in the directory is not the document.
  WordBuilder inner;
  inner.add16(u"inner");
  CfbBuilder embedding;
  const std::size_t pool = embedding.addStorage(u"ObjectPool");
  const std::size_t object = embedding.addStorage(u"_1058353733", pool);
  embedding.addStream(u"WordDocument", inner.wordDocument(le), object);
  embedding.addStream(u"0Table", inner.tableStream(le), object);
  embedding.addStream(u"1Table", inner.tableStream(le), object);
  // Streams under ObjectPool storages are not taken for the document, even with an inner
  // WordDocument and both table streams there. Only the root's own streams count, so this gives
  // "outer" and onlyEmbedded gives nothing.
  EXPECT_EQ(show(extract(w, embedding)), "outer");

  CfbBuilder onlyEmbedded;
  const std::size_t storage = onlyEmbedded.addStorage(u"ObjectPool");
  onlyEmbedded.addStream(u"WordDocument", w.wordDocument(le), storage);
  onlyEmbedded.addStream(u"1Table", w.tableStream(le), storage);
  EXPECT_EQ(doc2text(onlyEmbedded.build().bytes), std::nullopt);

  // Entry 0 is the root storage even under another name (then small streams cannot be read).
  WordBuilder big;
  big.add16(std::u16string(3000, u'q'));
  // The prefix pushes the table stream past the mini stream, and 3000 units do the same for the
  // WordDocument text, so both stay readable with the renamed root at entry 0.
  big.clxPrefix = std::string(5000, '\0');  // both streams too large for the mini stream
  CfbBuilder renamed;
  renamed.setRootName(u"Y:\\Desktop\\");
  EXPECT_EQ(extract(big, renamed)->size(), 3000u);

  // Empty input, a ZIP signature and 2000 zero bytes are not compound files and give no text, not
  // an exception.
  for (const std::string& bytes : {std::string(), std::string("PK\x03\x04", 4), std::string(2000, '\0')})
    EXPECT_EQ(doc2text(bytes), std::nullopt);
}

TEST(DocText, EncryptedDocumentIsRefused) {
  WordBuilder w;
  w.add16(u"ciphertext");
  // Setting this flag bit alone makes extraction refuse with EncryptedError instead of reading the
  // text.
  w.extraFlags = 0x0100;
  EXPECT_THROW(extract(w), EncryptedError);
}

// Without a table stream only the format version of Word 6.0 and Word 95 (101 to 105, and
// nothing up to Word 97's) names the old format; any other is still "no text".
TEST(DocText, OldWordFormatIsToldApartFromAMissingTableStream) {
  const test::ByteWriter le{true};
  WordBuilder w;
  w.add16(u"old");
  for (const auto& [nFib, old] : std::vector<std::pair<std::uint16_t, bool>>{
           {101, true}, {104, true}, {191, true}, {0, false}, {100, false}, {192, false}, {193, false}}) {
    std::string wd = w.wordDocument(le);
    // Patches the 16-bit format version at byte 2 of the WordDocument stream. The pairs pin the
    // edges: 101 and 191 are old, while 100 and 192 are not.
    le.put16(wd, 2, nFib);
    CfbBuilder onlyWordDocument;
    onlyWordDocument.addStream(u"WordDocument", wd);
    const std::string bytes = onlyWordDocument.build().bytes;
    if (old)
      EXPECT_THROW(doc2text(bytes), OldFormatError) << nFib;
    else
      EXPECT_EQ(doc2text(bytes), std::nullopt) << nFib;
  }
}

TEST(DocText, PieceTableBehindPropertyRecords) {
  WordBuilder w;
  w.add16(u"found");
  // Records placed ahead of the piece table, which extraction must step over to find it.
  w.clxPrefix = std::string("\x01\x06\x00\x02\x02\x02\x02\x02\x02\x01\x03\x00\x02\x07\x00", 15);
  EXPECT_EQ(show(extract(w)), "found");
}

TEST(DocText, DamagedPieceTables) {
  struct Case {
    const char* what;
    void (*damage)(WordBuilder&);
  };
  const std::vector<Case> cases = {
      {"descriptor without an interval", [](WordBuilder& w) { w.descriptorTail = std::string(8, '\0'); }},
      {"descriptor of two bytes",
       [](WordBuilder& w) {
         w.cpOverride = {0, 4, 8};
         w.counts = {8};
         w.descriptorTail = std::string(2, '\0');
       }},
      {"CP array never reaches lastCP", [](WordBuilder& w) { w.counts = {99}; }},
      {"16-bit piece cut to an odd length", [](WordBuilder& w) { w.fcOverride = {0x400 + 1}; }},
  };
  for (const Case& c : cases) {
    WordBuilder w;
    w.add16(u"text");
    c.damage(w);
    // Each damage raises an ExtractError instead of yielding a shorter text.
    EXPECT_THROW(extract(w), ExtractError) << c.what;
  }

  // A WordDocument stream too short for the FIB.
  CfbBuilder b;
  b.addStream(u"WordDocument", std::string(100, '\0'));
  b.addStream(u"0Table", "x");
  EXPECT_THROW(doc2text(b.build().bytes), ExtractError);
}

TEST(DocText, PiecesOutsideTheStreamOrBackwardsGiveNothing) {
  WordBuilder w;
  w.add16(u"kept");
  w.add16(u"gone");
  w.add8("also");
  // The first piece starts at 0x400. The other two point far past the stream's end, the 8-bit one
  // carrying the 0x40000000 bit its pieces have in these overrides, and both are dropped without
  // error.
  w.fcOverride = {0x400, 0x3FFFFFF0, 0x40000000u | 0x3FFFFFF0};
  EXPECT_EQ(show(extract(w)), "kept");

  WordBuilder back;
  back.add8("abcd");
  back.add8("efgh");
  back.add8("ijklmnop");
  // CPs 4 to 2 give the second piece a negative length, so it is dropped, and the third piece, CPs
  // 2 to 10, still yields its eight characters.
  back.cpOverride = {0, 4, 2, 10};  // the second piece runs backwards
  back.counts = {10};
  EXPECT_EQ(show(extract(back)), "abcdijklmnop");
}

TEST(DocText, PiecesThatRepeatStoredTextAreALimit) {
  WordBuilder w;
  w.add8(std::string(2000, 'r'));
  w.add8("");
  w.cpOverride = {0, 2000, 4000};
  // Both pieces point at the same 2000 stored bytes, so 4000 characters would come from 2000; that
  // repetition is refused with LimitError.
  w.fcOverride = {0x40000000u | 0x800, 0x40000000u | 0x800};
  w.counts = {4000};
  EXPECT_THROW(extract(w), LimitError);
}

}  // namespace
}  // namespace talmir

namespace talmir {
namespace {

TEST(DocText, TextLongerThanTheLimit) {
  ExtractLimits limits;
  limits.max_document_text = 20;
  struct Case {
    test::WordPiece piece;
    bool fits;
  };
  // The limit counts output characters after widening, and exactly 20 still fit. "a\rb\r" becomes
  // "a\nb", only three characters.
  const std::vector<Case> cases = {
      {p8(std::string(20, 'a')), true},
      {p8(std::string(21, 'a')), false},
      {p16(std::u16string(3, u'\x13')), false},  // three characters, 21 once they are markers
      {p8("\r\r\r"), false},                     // three empty lines: three 17-character marks
      {p8("a\rb\r"), true},
  };
  for (const Case& c : cases) {
    WordBuilder w;
    w.pieces = {c.piece};
    const std::string bytes = w.build().bytes;
    if (c.fits) {
      EXPECT_TRUE(docext::doc2text(bytes, limits));
    } else {
      EXPECT_THROW(docext::doc2text(bytes, limits), LimitError);
    }
  }
}

}  // namespace
}  // namespace talmir
