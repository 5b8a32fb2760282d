#pragma once
// Builds compound files, and Word documents inside them, in memory for tests: little- or
// big-endian, 512- or 4096-byte sectors, mini streams, DIFAT sectors, nested storages. The result
// records where every table landed, so that a test can damage exactly one thing (a FAT slot, a
// directory field, a DIFAT slot) and see what the reader makes of it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talmir::test {

inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
inline constexpr std::uint32_t kFreeSect = 0xFFFFFFFFu;
inline constexpr std::uint32_t kFatSect = 0xFFFFFFFDu;
inline constexpr std::uint32_t kDifSect = 0xFFFFFFFCu;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;

// Integers written in one byte order into a byte string.
struct ByteWriter {
  bool little = true;

  void put(std::string& b, std::uint64_t off, std::uint64_t v, unsigned width) const {
    if (b.size() < off + width) b.resize(off + width, '\0');
    for (unsigned i = 0; i < width; ++i) {
      const unsigned shift = 8 * (little ? i : width - 1 - i);
      b[off + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  }
  void put16(std::string& b, std::uint64_t off, std::uint64_t v) const { put(b, off, v, 2); }
  void put32(std::string& b, std::uint64_t off, std::uint64_t v) const { put(b, off, v, 4); }
  void put64(std::string& b, std::uint64_t off, std::uint64_t v) const { put(b, off, v, 8); }
  std::uint32_t get32(const std::string& b, std::uint64_t off) const {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned shift = 8 * (little ? i : 3 - i);
      v |= std::uint32_t{static_cast<unsigned char>(b[off + i])} << shift;
    }
    return v;
  }
  void append32(std::string& b, std::uint64_t v) const { put32(b, b.size(), v); }
};

// A built file and where its parts lie.
struct CfbFile {
  std::string bytes;
  ByteWriter order;
  unsigned shift = 9;
  std::vector<std::uint32_t> fatSectors, difatSectors, dirSectors, miniFatSectors, miniStreamSectors;
  std::vector<std::uint32_t> entryStart;  // per directory entry: first (mini) sector or ENDOFCHAIN
  std::vector<std::vector<std::uint32_t>> entrySectors;  // per entry: its sectors (mini sectors if small)

  std::uint64_t sectorSize() const { return std::uint64_t{1} << shift; }
  std::uint64_t sectorOffset(std::uint32_t n) const { return (std::uint64_t{n} + 1) * sectorSize(); }
  // Byte offset of the FAT slot that holds the successor of sector n.
  std::uint64_t fatSlot(std::uint32_t n) const {
    const std::uint64_t perSector = sectorSize() / 4;
    return sectorOffset(fatSectors.at(n / perSector)) + 4 * (n % perSector);
  }
  std::uint64_t miniFatSlot(std::uint32_t n) const {
    const std::uint64_t perSector = sectorSize() / 4;
    return sectorOffset(miniFatSectors.at(n / perSector)) + 4 * (n % perSector);
  }
  std::uint64_t entryOffset(std::size_t i) const {
    const std::uint64_t perSector = sectorSize() / 128;
    return sectorOffset(dirSectors.at(i / perSector)) + 128 * (i % perSector);
  }
  void put32(std::uint64_t off, std::uint64_t v) { order.put32(bytes, off, v); }
  void put64(std::uint64_t off, std::uint64_t v) { order.put64(bytes, off, v); }
  std::uint32_t get32(std::uint64_t off) const { return order.get32(bytes, off); }
};

class CfbBuilder {
 public:
  bool littleEndian = true;
  unsigned sectorShift = 9;
  unsigned miniSectorShift = 6;
  std::uint32_t cutoff = 4096;
  std::uint16_t version = 3;
  bool oldSignature = false;      // 0E 11 FC 0D D0 CF 11 E0
  std::size_t minFatSectors = 0;  // more FAT sectors than needed, to force DIFAT sectors
  std::size_t unusedEntries = 0;  // unused directory entries appended after the last one

  CfbBuilder() { entries_.push_back({u"Root Entry", 5, {}, kNoStream}); }

  void setRootName(std::u16string name) { entries_[0].name = std::move(name); }

  std::size_t addStorage(std::u16string name, std::size_t parent = 0) {
    return add(std::move(name), 1, {}, parent);
  }
  std::size_t addStream(std::u16string name, std::string data, std::size_t parent = 0) {
    return add(std::move(name), 2, std::move(data), parent);
  }
  // An entry of type 0 in the middle of the directory.
  std::size_t addUnused() {
    entries_.push_back({u"", 0, {}, kNoStream});
    return entries_.size() - 1;
  }

  CfbFile build() const {
    CfbFile f;
    f.order.little = littleEndian;
    f.shift = sectorShift;
    const ByteWriter& w = f.order;
    const std::uint64_t ss = std::uint64_t{1} << sectorShift;
    const std::uint64_t ms = std::uint64_t{1} << miniSectorShift;
    const std::uint64_t perSector = ss / 4;

    // Mini stream: small streams in consecutive mini sectors.
    std::string miniStream;
    std::vector<std::uint32_t> miniFat;
    f.entryStart.assign(entries_.size(), kEndOfChain);
    f.entrySectors.assign(entries_.size(), {});
    std::vector<bool> small(entries_.size(), false);
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.type != 2 || e.data.size() >= cutoff) continue;
      small[i] = true;
      const std::size_t n = (e.data.size() + ms - 1) / ms;
      for (std::size_t k = 0; k < n; ++k) {
        const auto s = static_cast<std::uint32_t>(miniFat.size());
        f.entrySectors[i].push_back(s);
        miniFat.push_back(k + 1 < n ? s + 1 : kEndOfChain);
      }
      if (n) f.entryStart[i] = f.entrySectors[i][0];
      std::string padded = e.data;
      padded.resize(n * ms, '\0');
      miniStream += padded;
    }

    // Sector counts of everything but the FAT and DIFAT.
    const std::size_t dirEntries = entries_.size() + unusedEntries;
    const std::size_t dirCount = std::max<std::size_t>(1, (dirEntries * 128 + ss - 1) / ss);
    const std::size_t miniFatCount = (miniFat.size() * 4 + ss - 1) / ss;
    const std::size_t miniStreamCount = (miniStream.size() + ss - 1) / ss;
    std::vector<std::size_t> largeCount(entries_.size(), 0);
    std::size_t data = dirCount + miniFatCount + miniStreamCount;
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      if (entries_[i].type != 2 || small[i]) continue;
      largeCount[i] = (entries_[i].data.size() + ss - 1) / ss;
      data += largeCount[i];
    }
    std::size_t fatCount = std::max<std::size_t>(1, minFatSectors), difatCount = 0;
    for (;;) {
      difatCount = fatCount > 109 ? (fatCount - 109 + perSector - 2) / (perSector - 1) : 0;
      if (fatCount * perSector >= data + fatCount + difatCount) break;
      ++fatCount;
    }
    const std::size_t total = data + fatCount + difatCount;
    std::vector<std::uint32_t> fat(fatCount * perSector, kFreeSect);
    std::uint32_t next = 0;
    auto chain = [&](std::size_t n, std::vector<std::uint32_t>& into) {
      for (std::size_t k = 0; k < n; ++k) {
        into.push_back(next);
        fat[next] = k + 1 < n ? next + 1 : kEndOfChain;
        ++next;
      }
    };
    for (std::size_t k = 0; k < fatCount; ++k) f.fatSectors.push_back(next), fat[next++] = kFatSect;
    for (std::size_t k = 0; k < difatCount; ++k) f.difatSectors.push_back(next), fat[next++] = kDifSect;
    chain(dirCount, f.dirSectors);
    chain(miniFatCount, f.miniFatSectors);
    chain(miniStreamCount, f.miniStreamSectors);
    std::vector<std::string> sectors(total, std::string(ss, '\0'));
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      if (!largeCount[i]) continue;
      chain(largeCount[i], f.entrySectors[i]);
      f.entryStart[i] = f.entrySectors[i][0];
      const std::string& d = entries_[i].data;
      for (std::size_t k = 0; k < largeCount[i]; ++k)
        sectors[f.entrySectors[i][k]].replace(0, std::min<std::size_t>(ss, d.size() - k * ss), d, k * ss, ss);
    }
    if (!f.miniStreamSectors.empty()) f.entryStart[0] = f.miniStreamSectors[0];
    f.entrySectors[0] = f.miniStreamSectors;

    // Header.
    std::string header(ss, '\0');
    const std::string_view sig = oldSignature ? std::string_view("\x0E\x11\xFC\x0D\xD0\xCF\x11\xE0", 8)
                                              : std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.replace(0, 8, sig);
    w.put16(header, 24, 0x3E);
    w.put16(header, 26, version);
    header[28] = littleEndian ? '\xFE' : '\xFF';
    header[29] = littleEndian ? '\xFF' : '\xFE';
    w.put16(header, 30, sectorShift);
    w.put16(header, 32, miniSectorShift);
    w.put32(header, 40, version == 4 ? dirCount : 0);
    w.put32(header, 44, fatCount);
    w.put32(header, 48, f.dirSectors[0]);
    w.put32(header, 56, cutoff);
    w.put32(header, 60, f.miniFatSectors.empty() ? kEndOfChain : f.miniFatSectors[0]);
    w.put32(header, 64, miniFatCount);
    w.put32(header, 68, difatCount ? f.difatSectors[0] : kEndOfChain);
    w.put32(header, 72, difatCount);
    for (std::size_t i = 0; i < 109; ++i)
      w.put32(header, 76 + 4 * i, i < fatCount ? f.fatSectors[i] : kFreeSect);
    header.resize(ss, '\0');

    // FAT, DIFAT, miniFAT and mini stream sectors.
    for (std::size_t k = 0; k < fatCount; ++k)
      for (std::size_t j = 0; j < perSector; ++j)
        w.put32(sectors[f.fatSectors[k]], 4 * j, fat[k * perSector + j]);
    std::size_t nextFat = 109;
    for (std::size_t k = 0; k < difatCount; ++k) {
      std::string& s = sectors[f.difatSectors[k]];
      for (std::size_t j = 0; j + 1 < perSector; ++j)
        w.put32(s, 4 * j, nextFat < fatCount ? f.fatSectors[nextFat++] : kFreeSect);
      w.put32(s, ss - 4, k + 1 < difatCount ? f.difatSectors[k + 1] : kEndOfChain);
    }
    for (std::size_t j = 0; j < miniFatCount * perSector; ++j)
      w.put32(sectors[f.miniFatSectors[j / perSector]], 4 * (j % perSector),
              j < miniFat.size() ? miniFat[j] : kFreeSect);
    for (std::size_t k = 0; k < miniStreamCount; ++k)
      sectors[f.miniStreamSectors[k]].replace(0, std::min<std::size_t>(ss, miniStream.size() - k * ss),
                                              miniStream, k * ss, ss);

    // Directory: children of each storage chained through their right links.
    std::string dir(dirCount * ss, '\0');
    std::vector<std::uint32_t> left(entries_.size(), kNoStream), right(entries_.size(), kNoStream),
        child(entries_.size(), kNoStream);
    std::vector<std::size_t> lastChild(entries_.size(), SIZE_MAX);
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      if (entries_[i].type == 0) continue;
      const std::size_t p = entries_[i].parent;
      if (lastChild[p] == SIZE_MAX)
        child[p] = static_cast<std::uint32_t>(i);
      else
        right[lastChild[p]] = static_cast<std::uint32_t>(i);
      lastChild[p] = i;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      const std::size_t at = 128 * i;
      for (std::size_t k = 0; k < e.name.size() && k < 31; ++k) w.put16(dir, at + 2 * k, e.name[k]);
      w.put16(dir, at + 64, e.type == 0 ? 0 : 2 * (e.name.size() + 1));
      dir[at + 66] = static_cast<char>(e.type);
      dir[at + 67] = 1;
      w.put32(dir, at + 68, left[i]);
      w.put32(dir, at + 72, right[i]);
      w.put32(dir, at + 76, child[i]);
      w.put32(dir, at + 116, e.type == 0 ? 0 : f.entryStart[i]);
      w.put64(dir, at + 120, i == 0 ? miniStream.size() : e.data.size());
    }
    for (std::size_t k = 0; k < dirCount; ++k) sectors[f.dirSectors[k]] = dir.substr(k * ss, ss);

    f.bytes = header;
    for (const std::string& s : sectors) f.bytes += s;
    return f;
  }

 private:
  struct Entry {
    std::u16string name;
    std::uint8_t type;
    std::string data;
    std::size_t parent;
  };

  std::size_t add(std::u16string name, std::uint8_t type, std::string data, std::size_t parent) {
    entries_.push_back({std::move(name), type, std::move(data), parent});
    return entries_.size() - 1;
  }

  std::vector<Entry> entries_;
};

// 16-bit stored text: UTF-16 code units, little-endian whatever the file's byte order.
inline std::string utf16le(std::u16string_view s) {
  std::string out;
  for (const char16_t u : s) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// A Word 97 document: a WordDocument stream (FIB, then the stored text of every piece) and a
// table stream holding the CLX with its piece table.
struct WordPiece {
  std::string bytes;  // stored text: one byte per character when eightBit, else UTF-16LE
  bool eightBit = false;
  std::size_t chars() const { return eightBit ? bytes.size() : bytes.size() / 2; }
};

class WordBuilder {
 public:
  std::vector<WordPiece> pieces;
  bool tableOne = false;         // flag 0x0200: the table stream is 1Table
  std::uint16_t extraFlags = 0;  // other bits of the flags word
  // ccpText, ccpFtn, ccpHdd, ccpMcr, ccpAtn, ccpEdn, ccpTxbx, ccpHdrTxbx; when unset, ccpText is
  // the number of characters of all pieces and the rest are zero.
  std::vector<std::uint32_t> counts;
  std::string clxPrefix;                  // property records in front of the piece table
  std::vector<std::uint32_t> cpOverride;  // the CP array as written, when set
  std::vector<std::uint32_t> fcOverride;  // fcValue of each descriptor, when set
  std::string descriptorTail;             // bytes appended after the descriptors

  void add16(std::u16string_view text) { pieces.push_back({utf16le(text), false}); }
  void add8(std::string bytes) { pieces.push_back({std::move(bytes), true}); }

  std::string wordDocument(const ByteWriter& w) const {
    std::string wd(0x400, '\0');
    w.put16(wd, 0, 0xA5EC);
    w.put16(wd, 0x0A, (tableOne ? 0x0200 : 0) | extraFlags);
    std::vector<std::uint32_t> c = counts;
    if (c.empty()) {
      std::uint32_t total = 0;
      for (const WordPiece& p : pieces) total += static_cast<std::uint32_t>(p.chars());
      c = {total};
    }
    c.resize(8, 0);
    for (std::size_t i = 0; i < 8; ++i) w.put32(wd, 0x4C + 4 * i, c[i]);
    w.put32(wd, 0x01A2, kClxAt);
    w.put32(wd, 0x01A6, static_cast<std::uint32_t>(clx(w).size()));
    for (const WordPiece& p : pieces) wd += p.bytes;
    return wd;
  }

  std::string tableStream(const ByteWriter& w) const { return std::string(kClxAt, '\x55') + clx(w) + "tail"; }

  std::string clx(const ByteWriter& w) const {
    std::string table;
    std::vector<std::uint32_t> cps = cpOverride;
    if (cps.empty()) {
      cps.push_back(0);
      for (const WordPiece& p : pieces) cps.push_back(cps.back() + static_cast<std::uint32_t>(p.chars()));
    }
    for (const std::uint32_t cp : cps) w.append32(table, cp);
    std::uint32_t offset = 0x400;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      std::uint32_t fc = pieces[k].eightBit ? (offset * 2) | 0x40000000u : offset;
      if (k < fcOverride.size()) fc = fcOverride[k];
      std::string pcd(8, '\0');
      w.put32(pcd, 2, fc);
      table += pcd;
      offset += static_cast<std::uint32_t>(pieces[k].bytes.size());
    }
    table += descriptorTail;
    std::string out = clxPrefix;
    out.push_back('\x02');
    w.append32(out, table.size());
    return out + table;
  }

  // The document in a compound file made by `base` (which may already hold other entries).
  CfbFile build(CfbBuilder base = {}) const {
    const ByteWriter w{base.littleEndian};
    base.addStream(u"WordDocument", wordDocument(w));
    base.addStream(tableOne ? u"1Table" : u"0Table", tableStream(w));
    return base.build();
  }

  static constexpr std::uint32_t kClxAt = 24;
};

}  // namespace talmir::test
