/*
 * Reads a compound file from bytes. parse runs the steps in a fixed order, because each one uses
 * the tables the step before it built: it checks the signature, reads the header, then the DIFAT,
 * the FAT, the miniFAT chain table and the directory, and last loads the mini stream out of the
 * root entry's stream. Every chain is followed by walk, which throws on an index outside its table
 * and stops when it meets a sector it has already visited. getStreamById always copies a stream,
 * while getStreamView returns a view when the stream's sectors are consecutive.
 */
#include "extract/cfb.hpp"

#include <algorithm>
#include <limits>

#include "extract/errors.hpp"

namespace talmir::cfb {
namespace {

// scaled saturates to this value, so any offset built from it compares as past the end of any
// buffer and the read that uses it throws.
constexpr std::uint64_t kPastEnd = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kEntrySize = 128;

// Every failure in this reader is an ExtractError whose message starts with the same prefix.
[[noreturn]] void fail(const std::string& what) { throw ExtractError("compound file: " + what); }

// n * 2^shift without wrap-around; a value that cannot be represented lies past every end.
std::uint64_t scaled(std::uint64_t n, unsigned shift) {
  if (n == 0) return 0;
  // A shift of 64 or more would be undefined behaviour in C++, so it saturates just as an
  // overflowing product does. For example, n=3 with shift 9 gives 1536.
  if (shift >= 64 || n > (kPastEnd >> shift)) return kPastEnd;
  return n << shift;
}

// Walks a chain from `first` through `table`, calling visit(sector) once per sector. A step to a
// value that is no index of the table is damage; a step back to a visited sector ends the walk,
// as the end-of-chain marker does, so that a cycle is never followed round again.
template <class Visit>
void walk(std::uint32_t first, const std::vector<std::uint32_t>& table, Visit&& visit) {
  if (first == cfb::ENDOFCHAIN) return;
  // One flag per table slot, so the walk visits at most table.size() sectors.
  std::vector<bool> seen(table.size());
  for (std::uint32_t cur = first; cur != cfb::ENDOFCHAIN; cur = table[cur]) {
    // A marker other than ENDOFCHAIN, such as FREESECT, lands here whenever the table is shorter
    // than the marker's value.
    if (cur >= table.size())
      fail("a chain names sector " + std::to_string(cur) + ", which its table does not hold");
    if (seen[cur]) return;
    seen[cur] = true;
    visit(cur);
  }
}

// Appends up to `count` bytes of `from` starting at `offset` (none past its end), but never lets
// `out` grow beyond `limit`.
void append_clipped(std::string& out, std::string_view from, std::uint64_t offset, std::uint64_t count,
                    std::uint64_t limit) {
  if (offset >= from.size() || out.size() >= limit) return;
  // For example, with a 1000-byte source, offset 900 and count 512, n is first 100; with limit 50
  // and 20 bytes already in out, n becomes 30.
  std::uint64_t n = std::min<std::uint64_t>(count, from.size() - offset);
  n = std::min<std::uint64_t>(n, limit - out.size());
  out.append(from.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n)));
}

}  // namespace

void cfb::read(std::string_view binaryData) {
  // The copy is shared, so copies of the reader keep it alive, and data views it.
  copy_ = std::make_shared<const std::string>(binaryData);
  data = *copy_;
}

void cfb::borrow(std::string_view binaryData) {
  // Dropping the old copy leaves data viewing only the caller's bytes.
  copy_.reset();
  data = binaryData;
}

std::string_view cfb::bytes() const {
  if (!data) fail("no data was read");
  return *data;
}

std::uint64_t cfb::sectorCount() const {
  const std::uint64_t size = bytes().size(), ss = sectorSize();
  // The first sector-sized block is the header. For example, 2000 bytes with 512-byte sectors give
  // (1488+511)/512 = 3 sectors, the last one partial.
  return size <= ss ? 0 : (size - ss + ss - 1) / ss;
}

std::uint64_t cfb::getSomeBytes(std::optional<std::string_view> data_, std::uint64_t from1,
                                unsigned count) const {
  const std::string_view d = data_ ? *data_ : bytes();
  if (from1 >= d.size())
    fail("read at offset " + std::to_string(from1) + " past the end of " + std::to_string(d.size()) + " bytes");
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, d.size() - from1));
  const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + from1;
  std::uint64_t v = 0;
  if (isLittleEndian) {
    // For little-endian data the bytes are folded from the last to the first. For example, bytes
    // 01 02 give 0x0201 here and 0x0102 in the branch below.
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  } else {
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  }
  return v;
}

std::uint32_t cfb::getShort(std::uint64_t from1, std::optional<std::string_view> data_) const {
  return static_cast<std::uint32_t>(getSomeBytes(data_, from1, 2));
}

std::uint32_t cfb::getLong(std::uint64_t from1, std::optional<std::string_view> data_) const {
  return static_cast<std::uint32_t>(getSomeBytes(data_, from1, 4));
}

bool cfb::parse() {
  const std::string_view d = bytes();
  static constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  static constexpr std::string_view kOldSignature("\x0E\x11\xFC\x0D\xD0\xCF\x11\xE0", 8);
  // A file shorter than 8 bytes gives a shorter prefix, which matches neither signature, so parse
  // returns false.
  const std::string_view sig = d.substr(0, 8);
  if (sig != kSignature && sig != kOldSignature) return false;

  // Cleared first, so that a false return or a throw leaves no mini stream from an earlier parse;
  // reading a small stream after that throws.
  miniFAT.reset();
  readHeader();
  readDIFAT();
  readFATChains();
  readMiniFATChains();
  readDirectoryStructure();
  const auto reStreamID = getStreamIdByName(U"Root Entry");
  if (!reStreamID) return false;
  // isRoot forces regular sectors, because the root entry's own stream is the mini stream,
  // whatever its size.
  miniFAT = getStreamById(*reStreamID, true);
  // The DIFAT is needed only to build fatChains, so its memory is released here.
  DIFAT.clear();
  DIFAT.shrink_to_fit();
  return true;
}

void cfb::readHeader() {
  const std::string_view d = bytes();
  // The byte order has to be known before the first getShort below.
  isLittleEndian =
      d.size() >= 30 && static_cast<unsigned char>(d[28]) == 0xFE && static_cast<unsigned char>(d[29]) == 0xFF;
  version = static_cast<std::uint16_t>(getShort(26));
  sectorShift = static_cast<std::uint16_t>(getShort(30));
  miniSectorShift = static_cast<std::uint16_t>(getShort(32));
  miniSectorCutoff = getLong(56);
  if (version == 4) cDir = getLong(40);
  fDir = getLong(48);
  cFAT = getLong(44);
  cMiniFAT = getLong(64);
  fMiniFAT = getLong(60);
  cDIFAT = getLong(72);
  fDIFAT = getLong(68);
  // A sector smaller than one directory entry would make the 128-byte entries overlap, so that a
  // small file could demand many times its size in entries; no writer makes such sectors. A
  // sector larger than the file leaves no room for any sector at all.
  if (sectorShift < 7 || sectorShift > 40 || sectorSize() > d.size())
    fail("sector shift " + std::to_string(sectorShift) + " makes no sense for a file of " +
         std::to_string(d.size()) + " bytes");
}

void cfb::readDIFAT() {
  DIFAT.clear();
  DIFAT.reserve(109);
  // The header holds 109 DIFAT entries, from offset 76 up to offset 512.
  for (std::uint64_t i = 0; i < 109; ++i) DIFAT.push_back(getLong(76 + 4 * i));
  const std::uint64_t ss = sectorSize(), sectors = sectorCount();
  if (fDIFAT != ENDOFCHAIN) {
    std::vector<bool> seen(static_cast<std::size_t>(sectors));
    std::uint32_t current = fDIFAT;
    for (std::uint32_t j = 0;; ++j) {
      if (current >= sectors) fail("DIFAT sector " + std::to_string(current) + " lies past the end of the file");
      if (seen[current]) break;
      seen[current] = true;
      // Sector n begins at (n+1) sectors, because the header takes up the first sector's worth of
      // bytes.
      const std::uint64_t start = scaled(std::uint64_t{current} + 1, sectorShift);
      // The last 4 bytes of a DIFAT sector link to the next sector, so a 512-byte sector adds 127
      // entries.
      for (std::uint64_t k = 0; k + 1 < ss / 4; ++k) DIFAT.push_back(getLong(start + 4 * k));
      current = getLong(start + ss - 4);
      // Besides ENDOFCHAIN, the count from the header bounds the walk to at most cDIFAT+1 sectors.
      if (current == ENDOFCHAIN || j >= cDIFAT) break;
    }
  }
  while (!DIFAT.empty() && DIFAT.back() == FREESECT) DIFAT.pop_back();
  // Each FAT sector must be a sector of the file; otherwise a small file naming one sector over
  // and over could demand a FAT many times its own size.
  if (DIFAT.size() > sectors)
    fail("the DIFAT names " + std::to_string(DIFAT.size()) + " FAT sectors in a file of " +
         std::to_string(sectors) + " sectors");
}

void cfb::readFATChains() {
  const std::uint64_t ss = sectorSize();
  fatChains.clear();
  // readDIFAT has already checked that the DIFAT size is at most the sector count, so this
  // reservation is bounded by the file's size.
  fatChains.reserve(DIFAT.size() * static_cast<std::size_t>(ss / 4));
  for (const std::uint32_t d : DIFAT) {
    // A FAT sector that lies outside the file makes getLong throw, as does one cut short by more
    // than its last entry.
    const std::uint64_t start = scaled(std::uint64_t{d} + 1, sectorShift);
    for (std::uint64_t k = 0; k < ss / 4; ++k) fatChains.push_back(getLong(start + 4 * k));
  }
}

void cfb::readMiniFATChains() {
  const std::uint64_t ss = sectorSize();
  miniFATChains.clear();
  std::vector<bool> seen(fatChains.size());
  std::uint32_t current = fMiniFAT;
  while (current != ENDOFCHAIN) {
    // The first sector, fMiniFAT, is read even when it names no FAT slot, and the chain ends right
    // after it.
    const bool inTable = current < fatChains.size();
    if (inTable) {
      if (seen[current]) break;
      seen[current] = true;
    }
    const std::uint64_t start = scaled(std::uint64_t{current} + 1, sectorShift);
    for (std::uint64_t k = 0; k < ss / 4; ++k) miniFATChains.push_back(getLong(start + 4 * k));
    // The miniFAT chain ends at any value that names no FAT slot, not only at ENDOFCHAIN.
    current = inTable ? fatChains[current] : ENDOFCHAIN;
    if (current >= fatChains.size()) break;
  }
}

void cfb::readDirectoryStructure() {
  const std::string_view d = bytes();
  const std::uint64_t ss = sectorSize();
  fatEntries.clear();
  // Each directory sector holds sectorSize/128 entries; for example, a 512-byte sector holds 4.
  walk(fDir, fatChains, [&](std::uint32_t s) {
    const std::uint64_t base = scaled(std::uint64_t{s} + 1, sectorShift);
    for (std::uint64_t i = 0; i < ss; i += kEntrySize) {
      std::string_view entry;
      // Past the end of the file the entry stays empty, and the getShort below then throws; a tail
      // shorter than 128 bytes is read as far as it goes.
      if (base < d.size() && i < d.size() - base)
        entry = d.substr(static_cast<std::size_t>(base + i), kEntrySize);
      DirectoryEntry e;
      // The name length is a byte count, so it bounds the UTF-16 bytes that are decoded.
      const std::size_t nameLength = getShort(64, entry);
      e.name = utf16_to_ansi(entry.substr(0, std::min(nameLength, entry.size())));
      if (entry.size() <= 67) fail("a directory entry is cut short by the end of the file");
      e.type = static_cast<std::uint8_t>(entry[66]);
      e.color = static_cast<std::uint8_t>(entry[67]);
      e.left = getLong(68, entry);
      e.right = getLong(72, entry);
      e.child = getLong(76, entry);
      e.start = getLong(116, entry);
      // An entry that ends before offset 121 throws here; one that ends between 121 and 127 gives
      // a size made of the bytes present.
      e.size = getSomeBytes(entry, 120, 8);
      fatEntries.push_back(std::move(e));
    }
  });
  while (!fatEntries.empty() && fatEntries.back().type == 0) fatEntries.pop_back();
}

std::optional<std::size_t> cfb::getStreamIdByName(std::u32string_view name, std::size_t from1) const {
  for (std::size_t i = from1; i < fatEntries.size(); ++i)
    if (fatEntries[i].name == name) return i;
  return std::nullopt;
}

std::optional<std::size_t> cfb::getRootStreamIdByName(std::u32string_view name) const {
  // The root storage is entry 0 by the format; the name only decides when it stands elsewhere.
  // Some writers give entry 0 another name, and their documents are still readable.
  if (fatEntries.empty()) return std::nullopt;
  // The root index falls back to 0 when no entry is named "Root Entry".
  const std::size_t root = getStreamIdByName(U"Root Entry").value_or(0);
  std::optional<std::size_t> found;
  std::vector<bool> seen(fatEntries.size());
  std::vector<std::uint32_t> pending{fatEntries[root].child};
  while (!pending.empty()) {
    const std::uint32_t i = pending.back();
    pending.pop_back();
    // Indices outside the directory, including markers, are skipped, and each entry is visited
    // once, so a cyclic tree still ends.
    if (i >= fatEntries.size() || seen[i]) continue;
    seen[i] = true;
    const DirectoryEntry& e = fatEntries[i];
    // Keeping the smallest matching index makes the result independent of the order of the
    // traversal.
    if (e.name == name && (!found || i < *found)) found = i;
    pending.push_back(e.left);
    pending.push_back(e.right);
  }
  return found;
}

std::string cfb::getStreamById(std::size_t id, bool isRoot) const {
  if (id >= fatEntries.size()) fail("no directory entry " + std::to_string(id));
  const DirectoryEntry& entry = fatEntries[id];
  std::string stream;
  // For example, with the usual cutoff of 4096, a 100-byte entry is read from the mini stream,
  // while a 5000-byte entry or the root is read from regular sectors.
  if (entry.size < miniSectorCutoff && !isRoot) {
    if (!miniFAT) fail("a small stream is read without a mini stream");
    const std::string_view mini = *miniFAT;
    // The reservation is capped by the bytes that exist, so a huge declared size allocates no more
    // than the source holds.
    stream.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, mini.size())));
    const std::uint64_t ssize = scaled(1, miniSectorShift);
    walk(entry.start, miniFATChains,
         [&](std::uint32_t s) { append_clipped(stream, mini, scaled(s, miniSectorShift), ssize, entry.size); });
  } else {
    const std::string_view d = bytes();
    stream.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, d.size())));
    const std::uint64_t ssize = sectorSize();
    walk(entry.start, fatChains, [&](std::uint32_t s) {
      append_clipped(stream, d, scaled(std::uint64_t{s} + 1, sectorShift), ssize, entry.size);
    });
  }
  return stream;
}

std::string_view cfb::getStreamView(std::size_t id, std::string& storage, bool isRoot) const {
  if (id >= fatEntries.size()) fail("no directory entry " + std::to_string(id));
  const DirectoryEntry& entry = fatEntries[id];
  const bool small = entry.size < miniSectorCutoff && !isRoot;
  if (small && !miniFAT) fail("a small stream is read without a mini stream");
  const std::string_view source = small ? std::string_view(*miniFAT) : bytes();
  const unsigned shift = small ? miniSectorShift : sectorShift;
  const std::uint64_t headerSectors = small ? 0 : 1;  // regular sector n begins at (n + 1) sectors
  bool any = false, contiguous = true;
  std::uint32_t first = 0, last = 0;
  // Records the first and last sector and whether each sector follows the one before it. For
  // example, the chain 5,6,7 is contiguous and the chain 5,7 is not.
  walk(entry.start, small ? miniFATChains : fatChains, [&](std::uint32_t s) {
    if (any)
      contiguous = contiguous && s == last + 1;
    else
      first = s;
    any = true;
    last = s;
  });
  if (!contiguous) {
    // A chain with gaps cannot be shown as one view, so it is copied into storage, which the
    // returned view then refers to.
    storage = getStreamById(id, isRoot);
    return storage;
  }
  if (!any) return {};
  const std::uint64_t from = scaled(first + headerSectors, shift);
  if (from >= source.size()) return {};
  // For example, with first=2, last=4 and 512-byte regular sectors, from is 1536 and to is 3072
  // (capped by the file's size), and the view's length is further limited to entry.size.
  const std::uint64_t to =
      std::min<std::uint64_t>(scaled(std::uint64_t{last} + headerSectors + 1, shift), source.size());
  return source.substr(static_cast<std::size_t>(from),
                       static_cast<std::size_t>(std::min<std::uint64_t>(to - from, entry.size)));
}

std::u32string cfb::utf16_to_ansi(std::string_view in_) const {
  std::u32string out;
  // One code unit per two bytes, plus one for an odd final byte.
  out.reserve((in_.size() + 1) / 2);
  // With one byte left, getShort returns that byte alone as the unit.
  for (std::size_t i = 0; i < in_.size(); i += 2) out.push_back(static_cast<char32_t>(getShort(i, in_)));
  const auto first = out.find_first_not_of(U'\0');
  // Input made only of zero units gives an empty name.
  if (first == std::u32string::npos) return {};
  out.erase(out.find_last_not_of(U'\0') + 1);
  out.erase(0, first);
  return out;
}

// Here the check flag is ignored and the result is exactly that of utf16_to_ansi.
std::u32string cfb::unicode_to_utf8(std::string_view in_, bool) const { return utf16_to_ansi(in_); }

}  // namespace talmir::cfb
