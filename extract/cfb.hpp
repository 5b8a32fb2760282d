#pragma once
// Reader of compound files (the container of Word 97-2003 documents): header, DIFAT, FAT,
// miniFAT, the flat directory and the streams, found by the names of their directory entries.
//
// Every upload is hostile: each read is checked against the bytes it reads from, every chain walk
// visits a sector at most once (meeting a visited sector ends the walk, as the end-of-chain marker
// does), and no table or stream grows beyond what the bytes present can fill. Damage that cannot
// be read through is an ExtractError.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmir::cfb {

struct DirectoryEntry {
  std::u32string name;    // one character per 16-bit code unit, zero units trimmed at both ends
  std::uint8_t type = 0;  // 0 marks an unused entry
  std::uint8_t color = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t child = 0;
  std::uint32_t start = 0;  // first sector, or first mini sector of a small stream
  std::uint64_t size = 0;   // stream size in bytes
};

class cfb {
 public:
  cfb() = default;
  virtual ~cfb() = default;
  cfb(const cfb&) = default;
  cfb& operator=(const cfb&) = default;

  // Keeps a copy of the whole file.
  void read(std::string_view binaryData);
  // Reads the file in place, without a copy: the bytes must outlive every use of the reader.
  void borrow(std::string_view binaryData);

  // False when the bytes are not a compound file (the directory stays empty) or the directory has
  // no "Root Entry" (the directory is read, the mini stream is not); true once every table is
  // built and the mini stream is loaded. Damage throws ExtractError.
  [[nodiscard]] bool parse();

  // Index in fatEntries of the first entry at or after from1 named exactly `name`; nullopt when
  // there is none (distinct from index 0).
  std::optional<std::size_t> getStreamIdByName(std::u32string_view name, std::size_t from1 = 0) const;

  // Like getStreamIdByName, but only among the direct children of the root storage (the entries
  // reached from the root entry's child through left and right links, each once). A document that
  // embeds another document holds a second set of same-named streams inside a sub-storage; the
  // flat lookup can meet those first. The root is the entry named "Root Entry", or entry 0 (where
  // the format puts it) when no entry has that name.
  std::optional<std::size_t> getRootStreamIdByName(std::u32string_view name) const;

  // The stream of entry `id`: at most `size` bytes, from the mini stream when the entry is smaller
  // than the cutoff (and not the root), otherwise from regular sectors.
  std::string getStreamById(std::size_t id, bool isRoot = false) const;
  // The same bytes without a copy when the stream's sectors follow one another, as they mostly
  // do: a view into the file or the mini stream. Otherwise the bytes are copied into `storage` and
  // the view shows them there.
  std::string_view getStreamView(std::size_t id, std::string& storage, bool isRoot = false) const;

  // One character per 16-bit unit in the file's byte order (a final odd byte alone is a unit of
  // its own); U+0000 trimmed from both ends.
  std::u32string utf16_to_ansi(std::string_view in_) const;

  // Conversion of stored 16-bit text; the Word reader supplies the one that is used.
  virtual std::u32string unicode_to_utf8(std::string_view in_, bool check = false) const;

  // Unsigned integer of up to `count` bytes at from1, in the file's byte order; a value cut by the
  // end of the bytes is made of the bytes there. Throws when no byte exists at from1. An absent
  // `data` means the whole file.
  std::uint64_t getSomeBytes(std::optional<std::string_view> data, std::uint64_t from1, unsigned count) const;
  std::uint32_t getShort(std::uint64_t from1, std::optional<std::string_view> data = std::nullopt) const;
  std::uint32_t getLong(std::uint64_t from1, std::optional<std::string_view> data = std::nullopt) const;

  std::optional<std::string_view> data;  // the whole file: a copy that read made, or borrowed bytes
  std::uint16_t sectorShift = 9;
  std::uint16_t miniSectorShift = 6;
  std::uint32_t miniSectorCutoff = 4096;
  std::vector<std::uint32_t> fatChains;
  std::vector<DirectoryEntry> fatEntries;
  std::vector<std::uint32_t> miniFATChains;
  std::optional<std::string> miniFAT;  // the mini stream itself, despite the name
  std::uint16_t version = 3;
  bool isLittleEndian = true;
  std::uint32_t cDir = 0;
  std::uint32_t fDir = 0;
  std::uint32_t cFAT = 0;
  std::uint32_t cMiniFAT = 0;
  std::uint32_t fMiniFAT = 0;
  std::vector<std::uint32_t> DIFAT;
  std::uint32_t cDIFAT = 0;
  std::uint32_t fDIFAT = 0;
  static constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFEu;
  static constexpr std::uint32_t FREESECT = 0xFFFFFFFFu;

 private:
  void readHeader();
  void readDIFAT();
  void readFATChains();
  void readMiniFATChains();
  void readDirectoryStructure();

  std::shared_ptr<const std::string> copy_;  // what `data` views after read; shared by copies
  std::string_view bytes() const;
  std::uint64_t sectorSize() const { return std::uint64_t{1} << sectorShift; }
  std::uint64_t sectorCount() const;  // whole or partial sectors after the header block
};

}  // namespace talmir::cfb
