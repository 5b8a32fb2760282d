/*
 * Tests the ZIP reader: is_zipfile's search for the end-of-central-directory record, and how
 * Archive lists members, looks them up by exact name and reads them. Archives come from
 * ZipBuilder, and some tests then patch bytes in place to rename members, corrupt stored data or
 * misstate sizes. Construction fails with ExtractError on structural damage and with LimitError on
 * too many members. Size limits apply in read, size_of and read_into, and data that runs past its
 * stated size counts as damage unless it also crosses the limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "extract/detail/zipread.hpp"
#include "extract/errors.hpp"
#include "tests/support/zip_builder.hpp"

namespace talmir::zipread {
namespace {

using test::ZipBuilder;

// Builds a bare 22-byte end record: the signature, sixteen zero bytes for the counts and offsets,
// then the comment length in little-endian order. Because of that length field, end_record(5) must
// be followed by five comment bytes.
std::string end_record(std::uint16_t comment_len = 0) {
  std::string r("PK\x05\x06", 4);
  r.append(16, '\0');
  r.push_back(static_cast<char>(comment_len & 0xFF));
  r.push_back(static_cast<char>(comment_len >> 8));
  return r;
}

TEST(IsZipfile, FindsTheEndRecordWithinReach) {
  const std::string archive = ZipBuilder().add("a.txt", "hello").bytes();
  // The record may start at most 22 + 65535 bytes from the end, the room of the longest comment.
  // So a comment length of 65535 followed by that many bytes is found, but 65536 trailing bytes
  // put the record out of reach. A signature too close to the end to hold a 22-byte record does
  // not count.
  const struct {
    const char* what;
    std::string bytes;
    bool expected;
  } cases[] = {
      {"empty", "", false},
      {"plain text", std::string(100, 'x'), false},
      {"empty archive", end_record(), true},
      {"record after other bytes", std::string(50, 'x') + end_record(), true},
      {"real archive", archive, true},
      {"record with a comment", end_record(5) + "hello", true},
      {"record cut short", end_record().substr(0, 21), false},
      {"signature in the last 21 bytes",
       std::string(40, 'x') + std::string("PK\x05\x06", 4) + std::string(10, 'y'), false},
      {"record just within the comment's reach", end_record(65535) + std::string(65535, 'c'), true},
      {"record beyond the comment's reach", end_record() + std::string(65536, 'c'), false},
      {"damaged archive, record intact", std::string(30, 'x') + archive.substr(30), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_zipfile(c.bytes), c.expected) << c.what;
}

TEST(Archive, ListsAndReadsMembersByExactName) {
  const std::string big(100000, 'z');
  const std::string bytes = ZipBuilder()
                                .add("mimetype", "application/x", false)
                                .add("dir/Big.xml", big)
                                .add("dir/big.xml", "lower")
                                .bytes();
  const Archive a(bytes);
  ASSERT_EQ(a.entries().size(), 3u);
  EXPECT_EQ(a.entries()[0].name, "mimetype");
  // The member added with false has equal stated and compressed sizes, while the 100000 repeated
  // bytes compress below their size.
  EXPECT_EQ(a.entries()[0].size, 13u);
  EXPECT_EQ(a.entries()[0].comp_size, 13u);
  EXPECT_EQ(a.entries()[1].name, "dir/Big.xml");
  EXPECT_EQ(a.entries()[1].size, big.size());
  EXPECT_LT(a.entries()[1].comp_size, big.size());
  EXPECT_EQ(a.read("mimetype"), "application/x");
  EXPECT_EQ(a.read("dir/Big.xml"), big);
  EXPECT_EQ(a.read("dir/big.xml"), "lower");
  EXPECT_TRUE(a.contains("dir/big.xml"));
  // Lookup uses the exact, case-sensitive name, and a directory prefix shared by member names is
  // not itself a member.
  EXPECT_FALSE(a.contains("DIR/BIG.XML"));
  EXPECT_THROW(a.read("DIR/BIG.XML"), ExtractError);
  EXPECT_THROW(a.read("dir"), ExtractError);
}

TEST(Archive, RepeatedNameReadsTheLastOne) {
  std::string bytes = ZipBuilder().add("a.xml", "first").add("b.xml", "second").bytes();
  // Overwrites the first byte of every "b.xml", in both the local header and the central
  // directory. Lengths and offsets stay the same, so both entries are now named a.xml.
  for (auto at = bytes.find("b.xml"); at != std::string::npos; at = bytes.find("b.xml", at + 1)) bytes[at] = 'a';
  const Archive a(bytes);
  ASSERT_EQ(a.entries().size(), 2u);
  EXPECT_EQ(a.entries()[1].name, "a.xml");
  EXPECT_EQ(a.read("a.xml"), "second");
}

TEST(Archive, RejectsWhatIsNotAReadableArchive) {
  const std::string good = ZipBuilder().add("a.txt", std::string(1000, 'a')).add("b.txt", "b").bytes();
  const std::string cases[] = {
      "",
      "not a zip at all",
      end_record().substr(0, 21),
      good.substr(0, good.size() / 2),  // central directory cut off
      good.substr(0, good.size() - 1),  // end record cut short
  };
  for (const auto& bytes : cases) EXPECT_THROW(Archive{bytes}, ExtractError) << bytes.size();
}

TEST(Archive, DamagedMemberDataFailsOnRead) {
  // The member is stored as is, so its bytes appear literally and find can locate them. Changing
  // one byte keeps the size the same and makes only the checksum wrong.
  std::string bytes = ZipBuilder().add("a.txt", std::string(5000, 'a') + "tail", false).bytes();
  const auto at = bytes.find("tail");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'T';  // the stored checksum no longer matches
  const Archive a(bytes);
  EXPECT_THROW(a.read("a.txt"), ExtractError);
}

TEST(Archive, MemberCountLimit) {
  ZipBuilder b;
  for (int i = 0; i < 12; ++i) b.add("m" + std::to_string(i), "x", false);
  const std::string bytes = b.bytes();
  ExtractLimits limits;
  limits.max_members = 12;
  EXPECT_EQ(Archive(bytes, limits).entries().size(), 12u);
  // The member limit is inclusive and is checked when the archive is opened.
  limits.max_members = 11;
  EXPECT_THROW(Archive(bytes, limits), LimitError);
}

TEST(Archive, DefaultLimits) {
  const ExtractLimits limits;
  // 256u << 20 is 268435456 bytes, and 10001 empty members go past the default limit of 10000.
  EXPECT_EQ(limits.max_member_size, 256u << 20);
  EXPECT_EQ(limits.max_members, 10000u);
  ZipBuilder b;
  for (int i = 0; i < 10001; ++i) b.add(std::to_string(i), "", false);
  EXPECT_THROW(Archive{b.bytes()}, LimitError);
}

TEST(Archive, InflatedSizeLimit) {
  const std::string bytes =
      ZipBuilder().add("ok", std::string(4096, 'a')).add("big", std::string(4097, 'a')).bytes();
  ExtractLimits limits;
  // Exactly 4096 inflated bytes pass. The 4097-byte member still opens but fails when read.
  limits.max_member_size = 4096;
  const Archive a(bytes, limits);
  EXPECT_EQ(a.read("ok").size(), 4096u);
  EXPECT_THROW(a.read("big"), LimitError);
}

// Overwrites the uncompressed size of every record of the member (local header and central
// directory) so that the archive lies about how far the member inflates.
std::string lie_about_size(std::string bytes, std::uint32_t size) {
  // Writes v in little-endian order, the byte order of ZIP fields. In the loops below, offset 22
  // of a local header and offset 24 of a central directory record hold the uncompressed size.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 1))
    put32(at + 22, size);
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 1))
    put32(at + 24, size);
  return bytes;
}

TEST(Archive, ReadIntoABuffer) {
  const std::string data(70000, 'q');
  const std::string bytes = ZipBuilder().add("a", data).add("empty", "", false).bytes();
  ExtractLimits limits;
  // A limit equal to the size passes. At 69999, size_of and read_into both raise LimitError, since
  // size_of reports the stated size.
  limits.max_member_size = 70000;
  const Archive a(bytes, limits);
  ASSERT_EQ(a.size_of("a"), data.size());
  std::string buf(a.size_of("a"), '\0');
  EXPECT_EQ(a.read_into("a", buf.data(), buf.size()), data.size());
  EXPECT_EQ(buf, data);
  EXPECT_EQ(a.size_of("empty"), 0u);
  EXPECT_EQ(a.read_into("empty", nullptr, 0), 0u);
  EXPECT_THROW(a.size_of("b"), ExtractError);
  EXPECT_THROW(a.read_into("b", buf.data(), buf.size()), ExtractError);
  limits.max_member_size = 69999;
  const Archive small(bytes, limits);
  EXPECT_THROW(small.size_of("a"), LimitError);
  EXPECT_THROW(small.read_into("a", buf.data(), buf.size()), LimitError);
}

TEST(Archive, MoreDataThanStatedIsDamage) {
  const std::string bytes = lie_about_size(ZipBuilder().add("m", std::string(5000, 'm')).bytes(), 100);
  const Archive a(bytes);
  EXPECT_EQ(a.size_of("m"), 100u);
  // size_of trusts the stated 100 bytes, but inflating 5000 bytes runs past them. LimitError is
  // caught first so that a limit failure fails the test, and only ExtractError is accepted.
  try {
    a.read("m");
    ADD_FAILURE() << "read";
  } catch (const LimitError&) {
    ADD_FAILURE() << "a limit, not damage";
  } catch (const ExtractError&) {
  }
  std::string buf(100, '\0');
  EXPECT_THROW(a.read_into("m", buf.data(), buf.size()), ExtractError);
}

TEST(Archive, MemberThatInflatesBeyondItsStatedSizeNeverPassesTheLimit) {
  // A bomb: one megabyte of zeros that claims to be ten bytes long.
  const std::string bytes = lie_about_size(ZipBuilder().add("bomb", std::string(1 << 20, '\0')).bytes(), 10);
  // The stated 10 bytes are under the 1000-byte limit, so the limit must be checked against the
  // bytes actually inflated, here 1048576.
  ExtractLimits limits;
  limits.max_member_size = 1000;
  const Archive a(bytes, limits);
  EXPECT_EQ(a.entries()[0].size, 10u);
  EXPECT_THROW(a.read("bomb"), LimitError);
}

}  // namespace
}  // namespace talmir::zipread
