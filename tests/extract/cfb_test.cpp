#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/cfb.hpp"
#include "extract/errors.hpp"
#include "tests/support/cfb_builder.hpp"

namespace talmir {
namespace {

using cfb::cfb;
using test::CfbBuilder;
using test::CfbFile;
using test::kEndOfChain;
using test::kFreeSect;

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return s;
}

cfb parsed(const std::string& bytes) {
  cfb r;
  r.read(bytes);
  EXPECT_TRUE(r.parse());
  return r;
}

// getStreamById, checked against the copy-free view of the same stream.
std::string stream(const cfb& r, std::size_t id) {
  std::string storage;
  const std::string copy = r.getStreamById(id);
  EXPECT_EQ(r.getStreamView(id, storage), copy) << "entry " << id;
  return copy;
}

std::string streamNamed(const cfb& r, std::u32string_view name) {
  const auto id = r.getStreamIdByName(name);
  if (!id) return "<missing>";
  return stream(r, *id);
}

struct Layout {
  const char* what;
  bool little;
  unsigned shift;
  std::uint16_t version;
  bool oldSignature;
};

class RoundTrip : public ::testing::TestWithParam<Layout> {};

// Streams on both sides of the cutoff, empty ones, and enough small streams for a miniFAT of
// several sectors, read back byte for byte in every byte order and sector size.
TEST_P(RoundTrip, EveryStreamReadsBackExactly) {
  const Layout& l = GetParam();
  CfbBuilder b;
  b.littleEndian = l.little;
  b.sectorShift = l.shift;
  b.version = l.version;
  b.oldSignature = l.oldSignature;
  const std::vector<std::size_t> sizes = {0, 1, 63, 64, 100, 4095, 4096, 4097, 10000, 70000};
  for (std::size_t i = 0; i < sizes.size(); ++i)
    b.addStream(u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i)),
                pattern(sizes[i], static_cast<unsigned>(i)));
  for (unsigned i = 0; i < 12; ++i)
    b.addStream(u"small" + std::u16string(1, static_cast<char16_t>(u'a' + i)), pattern(4000, 50 + i));
  const CfbFile f = b.build();
  ASSERT_GE(f.miniFatSectors.size(), l.shift == 9 ? 3u : 1u);

  const cfb r = parsed(f.bytes);
  EXPECT_EQ(r.isLittleEndian, l.little);
  EXPECT_EQ(r.sectorShift, l.shift);
  EXPECT_EQ(r.version, l.version);
  EXPECT_EQ(r.cDir, l.version == 4 ? f.dirSectors.size() : 0u);
  EXPECT_EQ(r.fatChains.size(), f.fatSectors.size() * (f.sectorSize() / 4));
  EXPECT_EQ(r.getStreamIdByName(U"Root Entry"), 0u);
  EXPECT_TRUE(r.DIFAT.empty());
  for (std::size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(streamNamed(r, U"s" + std::u32string(1, static_cast<char32_t>(U'0' + i))),
              pattern(sizes[i], static_cast<unsigned>(i)))
        << sizes[i];
  for (unsigned i = 0; i < 12; ++i)
    EXPECT_EQ(streamNamed(r, U"small" + std::u32string(1, U'a' + i)), pattern(4000, 50 + i));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RoundTrip,
    ::testing::Values(Layout{"le512", true, 9, 3, false}, Layout{"be512", false, 9, 3, false},
                      Layout{"le4096v4", true, 12, 4, false}, Layout{"be4096v4", false, 12, 4, false},
                      Layout{"le512v4", true, 9, 4, false}, Layout{"oldsig", true, 9, 3, true}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(CfbHeader, Version3IgnoresTheDirectorySectorCount) {
  CfbBuilder b;
  b.sectorShift = 12;
  b.addStream(u"a", "x");
  CfbFile f = b.build();
  f.put32(40, 7);
  EXPECT_EQ(parsed(f.bytes).cDir, 0u);
}

TEST(CfbHeader, NotACompoundFileIsFalseAndReadsNothing) {
  const std::string good = [] {
    CfbBuilder b;
    b.addStream(u"a", "x");
    return b.build().bytes;
  }();
  for (const std::string& bytes : {std::string(), std::string("\xD0\xCF\x11\xE0", 4), std::string(600, 'x'),
                                   "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE0" + good.substr(8)}) {
    cfb r;
    r.read(bytes);
    EXPECT_FALSE(r.parse());
    EXPECT_TRUE(r.fatEntries.empty());
    EXPECT_TRUE(r.fatChains.empty());
    EXPECT_FALSE(r.miniFAT.has_value());
  }
}

TEST(CfbHeader, RootEntryNameIsCaseSensitive) {
  CfbBuilder b;
  b.setRootName(u"ROOT ENTRY");
  b.addStream(u"a", "x");
  cfb r;
  r.read(b.build().bytes);
  EXPECT_FALSE(r.parse());
  EXPECT_EQ(r.fatEntries.size(), 2u);  // every table was built
  EXPECT_FALSE(r.miniFAT.has_value());
  EXPECT_THROW(r.getStreamById(1), ExtractError);  // a small stream needs the mini stream
}

TEST(CfbHeader, SectorShiftsThatMakeNoSenseAreRejected) {
  for (const unsigned shift : {0u, 1u, 2u, 6u, 16u, 41u, 0xFFFFu}) {
    CfbBuilder b;
    b.addStream(u"a", "x");
    CfbFile f = b.build();
    f.order.put16(f.bytes, 30, shift);
    cfb r;
    r.read(f.bytes);
    EXPECT_THROW(static_cast<void>(r.parse()), ExtractError) << shift;
  }
}

TEST(CfbHeader, ShortHeaderIsAnError) {
  CfbBuilder b;
  b.addStream(u"a", "x");
  const std::string bytes = b.build().bytes;
  for (const std::size_t n : {8u, 27u, 60u, 300u}) {
    cfb r;
    r.read(bytes.substr(0, n));
    EXPECT_THROW(static_cast<void>(r.parse()), ExtractError) << n;
  }
}

TEST(CfbReaders, IntegersInBothByteOrdersAndCutByTheEnd) {
  const std::string d("\x01\x02\x03\x04\x05\x06", 6);
  cfb r;
  r.read(d);
  EXPECT_EQ(r.getShort(0), 0x0201u);
  EXPECT_EQ(r.getLong(1), 0x05040302u);
  EXPECT_EQ(r.getLong(4), 0x0605u);  // only two bytes left
  EXPECT_EQ(r.getSomeBytes(std::nullopt, 0, 8), 0x060504030201u);
  EXPECT_THROW(r.getLong(6), ExtractError);
  r.isLittleEndian = false;
  EXPECT_EQ(r.getShort(0), 0x0102u);
  EXPECT_EQ(r.getLong(1), 0x02030405u);
  EXPECT_EQ(r.getLong(4), 0x0506u);
  const std::string other("\xAA\xBB", 2);
  EXPECT_EQ(r.getShort(0, other), 0xAABBu);
  EXPECT_THROW(r.getShort(2, other), ExtractError);
  cfb empty;
  EXPECT_THROW(empty.getLong(0), ExtractError);  // no data read yet
}

TEST(CfbReaders, Utf16ToAnsi) {
  struct Case {
    std::string in;
    bool little;
    std::u32string out;
  };
  const std::vector<Case> cases = {
      {std::string("A\0B", 3), true, U"AB"},
      {std::string("\0A\0B", 4), false, U"AB"},
      {std::string("\0\0A\0\0\0B\0\0\0", 10), true, std::u32string(U"A\0B", 3)},
      {std::string("\x3D\xD8\x00\xDE", 4), true, U"\xD83D\xDE00"},  // halves kept one by one
      {std::string("\0\0", 2), true, U""},
      {std::string(), true, U""},
  };
  for (const Case& c : cases) {
    cfb r;
    r.isLittleEndian = c.little;
    EXPECT_EQ(r.utf16_to_ansi(c.in), c.out);
  }
}

TEST(CfbDirectory, NamesIndexesAndUnusedEntries) {
  CfbBuilder b;
  b.addStream(u"a", "1");
  b.addUnused();
  b.addStream(u"a", "2");
  b.addStream(u"", "3");
  b.unusedEntries = 3;
  const CfbFile f = b.build();
  const cfb r = parsed(f.bytes);
  ASSERT_EQ(r.fatEntries.size(), 5u);  // trailing unused entries dropped, the middle one kept
  EXPECT_EQ(r.fatEntries[0].name, U"Root Entry");
  EXPECT_EQ(r.fatEntries[0].type, 5u);
  EXPECT_EQ(r.fatEntries[2].type, 0u);
  EXPECT_EQ(r.fatEntries[4].name, U"");
  EXPECT_EQ(r.getStreamIdByName(U"a"), 1u);
  EXPECT_EQ(r.getStreamIdByName(U"a", 2), 3u);
  EXPECT_EQ(r.getStreamIdByName(U"a", 4), std::nullopt);
  EXPECT_EQ(r.getStreamIdByName(U"a", 99), std::nullopt);
  EXPECT_EQ(r.getStreamIdByName(U"A"), std::nullopt);
  EXPECT_EQ(stream(r, 3), "2");
  EXPECT_THROW(r.getStreamById(5), ExtractError);
}

TEST(CfbDirectory, RootStreamLookupSkipsStreamsOfEmbeddedStorages) {
  CfbBuilder b;
  const std::size_t storage = b.addStorage(u"ObjectPool");
  b.addStream(u"WordDocument", "inner", storage);
  b.addStream(u"WordDocument", "outer");
  b.addStream(u"other", "x");
  CfbFile f = b.build();
  cfb r = parsed(f.bytes);
  EXPECT_EQ(r.getStreamIdByName(U"WordDocument"), 2u);
  ASSERT_EQ(r.getRootStreamIdByName(U"WordDocument"), 3u);
  EXPECT_EQ(stream(r, 3), "outer");
  EXPECT_EQ(r.getRootStreamIdByName(U"missing"), std::nullopt);

  // Sibling links that loop back, and links to entries that do not exist, end the search.
  f.put32(f.entryOffset(4) + 72, 1);
  f.put32(f.entryOffset(3) + 68, 4000);
  r = parsed(f.bytes);
  EXPECT_EQ(r.getRootStreamIdByName(U"other"), 4u);
  EXPECT_EQ(r.getRootStreamIdByName(U"WordDocument"), 3u);
}

TEST(CfbStreams, SizeDecidesBetweenMiniAndRegularSectors) {
  CfbBuilder b;
  b.addStream(u"small", pattern(4095, 1));
  b.addStream(u"large", pattern(4096, 2));
  CfbFile f = b.build();
  // Declaring the large stream small would read it from the mini stream, and vice versa.
  const cfb r = parsed(f.bytes);
  EXPECT_EQ(stream(r, 1), pattern(4095, 1));
  EXPECT_EQ(stream(r, 2), pattern(4096, 2));
  EXPECT_EQ(r.miniFAT->size(), 64u * 64u);
  f.put32(56, 4097);  // cutoff above the large stream: it is now looked up in the mini stream
  cfb moved;
  moved.read(f.bytes);
  EXPECT_TRUE(moved.parse());
  EXPECT_NE(stream(moved, 2), pattern(4096, 2));
}

TEST(CfbStreams, ChainsLongerOrShorterThanTheSize) {
  CfbBuilder b;
  b.addStream(u"big", pattern(5000, 3));
  b.addStream(u"tiny", pattern(200, 4));
  CfbFile f = b.build();
  f.put64(f.entryOffset(1) + 120, 4600);  // chain of 10 sectors, size shorter
  f.put64(f.entryOffset(2) + 120, 130);
  cfb r = parsed(f.bytes);
  EXPECT_EQ(stream(r, 1), pattern(4600, 3));
  EXPECT_EQ(stream(r, 2), pattern(130, 4));

  // A size far beyond the file is no allocation: the stream is what its sectors hold.
  f.put64(f.entryOffset(1) + 120, 0x0FFFFFFFFFFFFFFFull);
  r = parsed(f.bytes);
  EXPECT_EQ(stream(r, 1).substr(0, 5000), pattern(5000, 3));
  EXPECT_EQ(stream(r, 1).size(), 10u * 512u);

  // Sectors past the end of a truncated file contribute nothing.
  f.put64(f.entryOffset(1) + 120, 5000);
  const std::uint32_t last = f.entrySectors[1].back();
  ASSERT_GT(f.sectorOffset(last), f.entryOffset(2));  // directory and mini stream stay whole
  cfb cut;
  cut.read(f.bytes.substr(0, f.sectorOffset(last) + 100));
  ASSERT_TRUE(cut.parse());
  EXPECT_EQ(stream(cut, 1), pattern(9 * 512 + 100, 3));
}

TEST(CfbStreams, StartAtEndOfChainIsEmpty) {
  CfbBuilder b;
  b.addStream(u"e", "");
  b.addStream(u"big", pattern(5000, 5));
  CfbFile f = b.build();
  f.put32(f.entryOffset(2) + 116, kEndOfChain);
  f.put32(f.entryOffset(0) + 116, kEndOfChain);  // root too: an empty mini stream
  const cfb r = parsed(f.bytes);
  EXPECT_EQ(stream(r, 1), "");
  EXPECT_EQ(stream(r, 2), "");
  EXPECT_EQ(r.miniFAT, std::string());
}

TEST(CfbStreams, ChainThroughSectorZero) {
  CfbBuilder b;
  b.addStream(u"small", pattern(300, 6));  // mini sectors 0..4
  b.addStream(u"big", pattern(5000, 7));
  CfbFile f = b.build();
  // Send the big stream's first sector on to sector 0 (the FAT sector), then end the chain there.
  const std::uint32_t first = f.entrySectors[2][0];
  f.put32(f.fatSlot(first), 0);
  f.put32(f.fatSlot(0), kEndOfChain);
  // The small stream starts at mini sector 2 and goes on to mini sector 0.
  f.put32(f.entryOffset(1) + 116, 2);
  f.put32(f.miniFatSlot(2), 0);
  f.put32(f.miniFatSlot(0), kEndOfChain);
  const cfb r = parsed(f.bytes);
  const std::string big = stream(r, 2);
  ASSERT_EQ(big.size(), 1024u);
  EXPECT_EQ(big.substr(0, 512), pattern(512, 7));
  EXPECT_EQ(big.substr(512), f.bytes.substr(512, 512));
  const std::string small = stream(r, 1);
  EXPECT_EQ(small, pattern(300, 6).substr(128, 64) + pattern(300, 6).substr(0, 64));
}

TEST(CfbStreams, CyclesEndTheWalk) {
  CfbBuilder b;
  b.addStream(u"small", pattern(300, 8));
  b.addStream(u"big", pattern(3000 + 4096, 9));
  CfbFile f = b.build();
  const auto& big = f.entrySectors[2];
  f.put32(f.fatSlot(big[2]), big[0]);
  const auto& small = f.entrySectors[1];
  f.put32(f.miniFatSlot(small[1]), small[1]);
  const cfb r = parsed(f.bytes);
  EXPECT_EQ(stream(r, 2), pattern(3 * 512, 9));
  EXPECT_EQ(stream(r, 1), pattern(128, 8));
}

TEST(CfbStreams, StepsOutsideTheTableAreErrors) {
  for (const std::uint32_t bad : {kFreeSect, 0xFFFFFFFDu, 0x00FFFFFFu}) {
    CfbBuilder b;
    b.addStream(u"small", pattern(300, 10));
    b.addStream(u"big", pattern(5000, 11));
    CfbFile f = b.build();
    CfbFile g = f;
    f.put32(f.fatSlot(f.entrySectors[2][1]), bad);
    EXPECT_THROW(parsed(f.bytes).getStreamById(2), ExtractError) << bad;
    std::string storage;
    EXPECT_THROW(parsed(f.bytes).getStreamView(2, storage), ExtractError) << bad;
    g.put32(g.miniFatSlot(g.entrySectors[1][1]), bad);
    EXPECT_THROW(parsed(g.bytes).getStreamById(1), ExtractError) << bad;
  }
}

TEST(CfbDirectory, DamagedDirectoryChains) {
  CfbBuilder b;
  for (int i = 0; i < 9; ++i) b.addStream(u"e" + std::u16string(1, static_cast<char16_t>(u'0' + i)), "x");
  const CfbFile f = b.build();
  ASSERT_EQ(f.dirSectors.size(), 3u);
  {  // a loop back to the first directory sector: two sectors' entries, no hang
    CfbFile g = f;
    g.put32(g.fatSlot(g.dirSectors[1]), g.dirSectors[0]);
    EXPECT_EQ(parsed(g.bytes).fatEntries.size(), 8u);
  }
  {  // a step to FREESECT
    CfbFile g = f;
    g.put32(g.fatSlot(g.dirSectors[0]), kFreeSect);
    cfb r;
    r.read(g.bytes);
    EXPECT_THROW(static_cast<void>(r.parse()), ExtractError);
  }
  {  // a directory sector cut by the end of the file
    CfbFile g = f;
    g.put32(60, kEndOfChain);
    g.bytes.resize(g.sectorOffset(g.dirSectors[2]) + 70);
    cfb r;
    r.read(g.bytes);
    EXPECT_THROW(static_cast<void>(r.parse()), ExtractError);
  }
  {  // only unused entries: no root entry
    CfbFile g = f;
    for (std::size_t i = 0; i < 10; ++i) g.bytes[g.entryOffset(i) + 66] = 0;
    cfb r;
    r.read(g.bytes);
    EXPECT_FALSE(r.parse());
    EXPECT_TRUE(r.fatEntries.empty());
  }
}

TEST(CfbFat, ManyFatSectorsThroughDifatSectors) {
  for (const unsigned shift : {9u, 12u}) {
    CfbBuilder b;
    b.sectorShift = shift;
    b.minFatSectors = shift == 9 ? 300 : 112;  // 109 in the header, the rest in DIFAT sectors
    b.addStream(u"big", pattern(20000, 12));
    b.addStream(u"small", pattern(100, 13));
    const CfbFile f = b.build();
    ASSERT_EQ(f.difatSectors.size(), shift == 9 ? 2u : 1u);
    const cfb r = parsed(f.bytes);
    EXPECT_EQ(r.fatChains.size(), b.minFatSectors * (f.sectorSize() / 4));
    EXPECT_EQ(streamNamed(r, U"big"), pattern(20000, 12));
    EXPECT_EQ(streamNamed(r, U"small"), pattern(100, 13));
  }
}

TEST(CfbFat, DifatWalkReadsAtMostOneSectorMoreThanItsCount) {
  CfbBuilder b;
  b.minFatSectors = 120;
  b.addStream(u"ones", std::string(4096, '\xFF'));  // FREESECT slots throughout
  b.addStream(u"junk", pattern(5000, 14));
  CfbFile f = b.build();
  ASSERT_EQ(f.difatSectors.size(), 1u);
  // The only DIFAT sector names a second one; that one names a sector of junk, which the walk
  // must not read, since cDIFAT is 1.
  f.put32(f.sectorOffset(f.difatSectors[0]) + 508, f.entrySectors[1][0]);
  f.put32(f.sectorOffset(f.entrySectors[1][0]) + 508, f.entrySectors[2][0]);
  EXPECT_EQ(streamNamed(parsed(f.bytes), U"junk"), pattern(5000, 14));
  f.put32(72, 0);  // now only the first one is read
  EXPECT_EQ(streamNamed(parsed(f.bytes), U"junk"), pattern(5000, 14));
  f.put32(72, 5);  // the junk sector is read as a DIFAT sector: its values name no sectors
  cfb r;
  r.read(f.bytes);
  EXPECT_THROW(static_cast<void>(r.parse()), ExtractError);
  // A DIFAT sector that names itself next is not read twice.
  f.put32(f.sectorOffset(f.difatSectors[0]) + 508, f.difatSectors[0]);
  EXPECT_EQ(streamNamed(parsed(f.bytes), U"junk"), pattern(5000, 14));
}

TEST(CfbFat, FreeSlotsInTheHeaderDifat) {
  CfbBuilder b;
  b.addStream(u"big", pattern(20000, 15));
  CfbFile f = b.build();
  ASSERT_EQ(f.fatSectors.size(), 1u);
  EXPECT_EQ(parsed(f.bytes).fatChains.size(), 128u);  // trailing FREESECT slots dropped
  f.put32(76 + 4 * 5, f.fatSectors[0]);               // a used slot after free ones: the free ones stay
  cfb r;
  r.read(f.bytes);
  EXPECT_THROW(static_cast<void>(r.parse()), ExtractError);
  for (std::size_t i = 0; i < 109; ++i) f.put32(76 + 4 * i, kFreeSect);  // no FAT at all
  r.read(f.bytes);
  EXPECT_THROW(static_cast<void>(r.parse()), ExtractError);
}

TEST(CfbFat, AFatLargerThanTheFileIsRejected) {
  CfbBuilder b;
  b.addStream(u"a", "x");
  CfbFile f = b.build();
  // 109 header slots all naming sector 0 of a file of a few sectors.
  for (std::size_t i = 0; i < 109; ++i) f.put32(76 + 4 * i, 0);
  cfb r;
  r.read(f.bytes);
  EXPECT_THROW(static_cast<void>(r.parse()), ExtractError);
}

TEST(CfbMiniFat, WalkEndsAtValuesThatNameNoFatSlot) {
  CfbBuilder b;
  b.addStream(u"small", pattern(100, 16));
  CfbFile f = b.build();
  ASSERT_EQ(f.miniFatSectors.size(), 1u);
  for (const std::uint32_t next : {kFreeSect, 0x7FFFFFFFu, f.miniFatSectors[0]}) {
    CfbFile g = f;
    g.put32(g.fatSlot(g.miniFatSectors[0]), next);
    const cfb r = parsed(g.bytes);
    EXPECT_EQ(r.miniFATChains.size(), 128u) << next;
    EXPECT_EQ(streamNamed(r, U"small"), pattern(100, 16));
  }
  f.put32(60, kEndOfChain);  // no miniFAT: the small stream cannot be read
  const cfb r = parsed(f.bytes);
  EXPECT_TRUE(r.miniFATChains.empty());
  EXPECT_THROW(r.getStreamById(1), ExtractError);
}

TEST(CfbParse, RunsAgainOnNewData) {
  CfbBuilder one, two;
  one.addStream(u"a", "first");
  two.sectorShift = 12;
  two.addStream(u"b", pattern(9000, 17));
  cfb r;
  r.read(one.build().bytes);
  ASSERT_TRUE(r.parse());
  r.read(two.build().bytes);
  ASSERT_TRUE(r.parse());
  EXPECT_EQ(r.getStreamIdByName(U"a"), std::nullopt);
  EXPECT_EQ(streamNamed(r, U"b"), pattern(9000, 17));
}

}  // namespace
}  // namespace talmir
