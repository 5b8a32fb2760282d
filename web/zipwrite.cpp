// The archive of the multi-document answer, written in memory. A writer of our own
// rather than a general ZIP library: the answer must keep members of the same name side by side,
// which general libraries refuse.
#include "web/zipwrite.hpp"

#include "web/detail/gzip.hpp"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace talmir::wsgitest {
namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t kVersion = 20;  // 2.0: DEFLATE
// Made on Unix (high byte 3), format 2.0. Unix unzip reads member names in the DOS code page when
// the maker says MS-DOS, whatever the UTF-8 flag; archivers elsewhere honour the flag either way.
constexpr std::uint16_t kMadeBy = (3u << 8) | kVersion;
// A regular file, rw-r--r--, in the high half where Unix makers keep the mode.
constexpr std::uint32_t kUnixRegularFile = 0100644u << 16;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t checked32(std::uint64_t v) {
  // Past 4 GiB the plain format cannot say it; refuse rather than write a corrupt archive.
  if (v >= kMax32) throw std::length_error("archive too large");
  return static_cast<std::uint32_t>(v);
}

bool is_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  return true;
}

// The two 16-bit fields of a time in the format: hour, minute, second / 2; year - 1980, month, day.
void dos_time(const std::tm& tm, std::uint16_t& time, std::uint16_t& date) {
  if (tm.tm_year < 80) {  // before the format's epoch (a wrong clock): 1980-01-01 00:00
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

struct ZipWriter::Entry {
  std::string name;
  std::uint32_t crc, csize, usize, offset;
  std::uint16_t flags, time, date;

  // The fields the local header and the central directory entry share, from the version needed
  // to extract up to the name's length.
  void put_common(std::string& out) const {
    put16(out, kVersion);
    put16(out, flags);
    put16(out, kMethodDeflate);
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    put32(out, csize);
    put32(out, usize);
    put16(out, static_cast<std::uint16_t>(name.size()));
  }
};

ZipWriter::ZipWriter(const std::tm& modified) { dos_time(modified, time_, date_); }

ZipWriter::~ZipWriter() = default;

PackedMember pack_member(std::string_view data, int level) {
  PackedMember m;
  m.size = checked32(data.size());
  m.crc = crc32_of(data);
  m.deflated = deflate_raw(data, level);
  return m;
}

void ZipWriter::add(std::string_view name, std::string_view data) { add(name, pack_member(data, -1)); }

void ZipWriter::reserve(const std::vector<std::string>& names, const std::vector<std::size_t>& packed_sizes) {
  std::size_t total = out_.size() + 22;  // the end record
  for (std::size_t i = 0; i < names.size(); ++i) total += 30 + 46 + 2 * names[i].size() + packed_sizes[i];
  out_.reserve(total);
}

void ZipWriter::add(std::string_view name, const PackedMember& member) {
  if (name.size() > 0xFFFF) throw std::length_error("member name too long");
  if (entries_.size() >= 0xFFFF) throw std::length_error("too many members");
  Entry e;
  e.name = std::string(name);
  e.usize = checked32(member.size);
  e.crc = member.crc;
  const std::string& packed = member.deflated;
  e.csize = checked32(packed.size());
  e.offset = checked32(out_.size());
  e.flags = is_ascii(name) ? 0 : kFlagUtf8;
  e.time = time_;
  e.date = date_;

  put32(out_, 0x04034b50);
  e.put_common(out_);
  put16(out_, 0);  // extra
  out_ += e.name;
  out_ += packed;
  checked32(out_.size());
  entries_.push_back(std::move(e));
}

std::string ZipWriter::finish() {
  const std::uint32_t cd_offset = checked32(out_.size());
  for (const Entry& e : entries_) {
    put32(out_, 0x02014b50);
    put16(out_, kMadeBy);
    e.put_common(out_);
    put16(out_, 0);                 // extra
    put16(out_, 0);                 // comment
    put16(out_, 0);                 // disk
    put16(out_, 0);                 // internal attributes
    put32(out_, kUnixRegularFile);  // external attributes
    put32(out_, e.offset);
    out_ += e.name;
  }
  const std::uint32_t cd_size = checked32(out_.size() - cd_offset);
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put32(out_, cd_size);
  put32(out_, cd_offset);
  put16(out_, 0);  // no archive comment
  entries_.clear();
  return std::exchange(out_, std::string());
}

}  // namespace talmir::wsgitest
