#pragma once
// The archive of the multi-document answer, written in memory.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace talmir::wsgitest {

// One member's data packed for the archive: its raw DEFLATE stream, with the CRC-32 and the size
// of what it unpacks to. Made apart from the archive, so that the reports of one answer are packed
// side by side, each in its own job.
struct PackedMember {
  std::string deflated;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};
// `level` as deflate_raw (web/detail/gzip.hpp) takes it: 1 fastest ... 9 smallest, -1 the default, 6.
PackedMember pack_member(std::string_view data, int level);

// Builds a ZIP archive in memory: one DEFLATE member per entry, in the given order, names stored
// as given (UTF-8 flag set for a name that is not pure ASCII). Duplicate names are kept.
class ZipWriter {
 public:
  // Every member is stamped with `modified`, a local calendar time (the format knows no time
  // zone and counts in two-second steps; a time before 1980 is stored as 1980-01-01 00:00).
  explicit ZipWriter(const std::tm& modified);
  ~ZipWriter();

  void add(std::string_view name, std::string_view data);  // packed here at the default level
  void add(std::string_view name, const PackedMember& member);
  // Room for members of these names and packed sizes, taken at once: the archive then never holds
  // its bytes twice while it grows.
  void reserve(const std::vector<std::string>& names, const std::vector<std::size_t>& packed_sizes);
  // Writes the central directory and hands the archive over; the writer is empty afterwards.
  std::string finish();

 private:
  struct Entry;  // one member as both of its headers describe it
  std::uint16_t time_, date_;
  std::string out_;
  std::vector<Entry> entries_;
};

}  // namespace talmir::wsgitest
