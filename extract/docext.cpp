#include "extract/docext.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "extract/detail/marks.hpp"
#include "extract/detail/parts.hpp"
#include "extract/errors.hpp"
#include "text/lines.hpp"

namespace talmir::docext {
namespace {

[[noreturn]] void fail(const std::string& what) { throw ExtractError("Word document: " + what); }

// FIB of Word 97 and later: offsets inside the WordDocument stream.
constexpr std::uint64_t kNFib = 0x0002;
constexpr std::uint64_t kFlags = 0x000A;
constexpr std::uint32_t kWhichTableStream = 0x0200;
constexpr std::uint32_t kEncrypted = 0x0100;
// Format versions (nFib) of Word 6.0 and Word 95: 101 to 105; Word 97 writes 193 (its betas 192).
constexpr std::uint32_t kFirstWord6Version = 101;
constexpr std::uint32_t kFirstWord97Version = 192;
constexpr std::uint64_t kCcpText = 0x004C;
constexpr std::uint64_t kCcpFtn = 0x0050;  // then ccpHdd, ccpMcr, ccpAtn, ccpEdn, ccpTxbx, ccpHdrTxbx
constexpr std::uint64_t kFcClx = 0x01A2;
constexpr std::uint64_t kLcbClx = 0x01A6;

constexpr std::uint32_t kCompressed = 0x40000000;
constexpr std::uint32_t kFcMask = 0x3FFFFFFF;

constexpr std::u32string_view kFieldBegin = U"HYPER13";
constexpr std::u32string_view kFieldSeparator = U"HYPER14";
constexpr std::u32string_view kFieldEnd = U"HYPER15";
constexpr std::size_t kMarkerLength = 7;

// Windows code page 1252, bytes 0x80 to 0x9F; the five bytes it leaves undefined keep their own
// value, as the C1 control of that number.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

[[noreturn]] void too_long() { throw LimitError("Word document: the text is longer than the limit allows"); }

// What a stored control code unit (below 0x20) stands for in the text: cell and paragraph ends a
// line feed, field characters their markers, every other mark (pictures, notes, page breaks)
// nothing. Both piece widths use it, so a document reads the same however Word stored a piece.
std::u32string_view control_text(unsigned unit) {
  switch (unit) {
    case 0x07:
    case 0x0D:
      return U"\n";
    case 0x13:
      return kFieldBegin;
    case 0x14:
      return kFieldSeparator;
    case 0x15:
      return kFieldEnd;
    default:
      return {};
  }
}

// Field characters grow to seven-letter markers, so the limit is checked as the text grows.
void append_8bit(std::u32string& out, std::string_view bytes, std::size_t limit) {
  for (const char ch : bytes) {
    if (out.size() > limit) too_long();
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b < 0xA0) {
      out.push_back(kCp1252High[b - 0x80]);
    } else if (b >= 0x20 || (b >= 0x09 && b <= 0x0D)) {
      // Tab and the line breaks of 8-bit text keep their own value.
      out.push_back(b);
    } else {
      out.append(control_text(b));
    }
  }
  if (out.size() > limit) too_long();
}

void append_16bit(std::u32string& out, std::string_view bytes, std::size_t limit) {
  if (bytes.size() % 2 != 0) fail("16-bit text ends in half a code unit");
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (out.size() > limit) too_long();
    const char32_t u = p[i] | (char32_t{p[i + 1]} << 8);
    if (u >= 0x20 && u <= 0xFF) {
      out.push_back(u);
    } else if (u < 0x20) {
      out.append(control_text(u));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(U'\uFFFD');
    } else if (!((u >= 0xFDD0 && u <= 0xFDEF) || u >= 0xFFFE)) {
      out.push_back(u);
    }
  }
  if (out.size() > limit) too_long();
}

// Letters of the field words match without regard to case. Besides ASCII, the only characters
// whose simple case mapping lands on one of these letters are the dotted and dotless I.
bool same_letter(char32_t c, char32_t upper) {
  if (c == upper) return true;
  if (upper >= U'A' && upper <= U'Z') {
    if (c == upper + 32) return true;
    if (upper == U'I' && (c == 0x0130 || c == 0x0131)) return true;
  }
  return false;
}

bool word_at(std::u32string_view text, std::size_t pos, std::u32string_view word) {
  if (pos > text.size() || text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (!same_letter(text[pos + i], word[i])) return false;
  return true;
}

// Every marker begins with an H; most characters are ruled out by this one test.
bool starts_marker(char32_t c) { return c == U'H' || c == U'h'; }

// First occurrence of a marker (or of a line feed, for an empty word) at or after a position.
// The field passes ask with positions that only grow, so each answer is remembered and a later
// question before it is answered at once; every stretch of text is scanned once per finder.
class Finder {
 public:
  Finder(std::u32string_view text, std::u32string_view word) : text_(text), word_(word) {}

  std::size_t next(std::size_t from) {
    if (known_ && from >= asked_ && (found_ == npos || from <= found_)) return found_;
    asked_ = from;
    known_ = true;
    found_ = npos;
    for (std::size_t i = from; i < text_.size(); ++i) {
      if (word_.empty() ? text_[i] == U'\n' : starts_marker(text_[i]) && word_at(text_, i, word_)) {
        found_ = i;
        break;
      }
    }
    return found_;
  }

  static constexpr std::size_t npos = std::u32string_view::npos;

 private:
  std::u32string_view text_, word_;
  bool known_ = false;
  std::size_t asked_ = 0, found_ = npos;
};

// True when `found` exists and lies before the line feed `lineEnd` (npos: none follows).
bool before(std::size_t found, std::size_t lineEnd) { return found != Finder::npos && found < lineEnd; }

// Moves text[from, from + n) down to `to` (to <= from): the passes below compact the text in place,
// writing only behind the point they read, so the text ahead of that point stays as it was.
void shift_down(std::u32string& text, std::size_t from, std::size_t n, std::size_t to) {
  if (n && to != from) std::char_traits<char32_t>::move(&text[to], &text[from], n);
}

// Joins the lines with one line feed each and puts the 17-character mark in place of every empty
// line, in the text's own buffer: first a forward pass that only shrinks (every line break becomes
// one line feed, the last break goes), then a backward pass that only grows (the marks), so that
// neither pass writes over text it has still to read.
std::u32string join_lines(std::u32string text, std::size_t limit) {
  std::uint64_t length = 0, lines = 0;
  std::size_t compact = 0;
  const char32_t* base = text.data();
  for_each_line(std::u32string_view(text), [&](std::u32string_view line) {
    if (lines) text[compact++] = U'\n';
    shift_down(text, static_cast<std::size_t>(line.data() - base), line.size(), compact);
    compact += line.size();
    length += line.empty() ? EMPTY_PARAGRAPH_MARK.size() : line.size();
    ++lines;
  });
  length += lines ? lines - 1 : 0;
  if (length > limit) too_long();
  if (lines == 0) return {};
  text.resize(static_cast<std::size_t>(length));
  if (length == compact) return text;
  // Each line's output is at least as long as the line, so the write position never falls below
  // the read position.
  std::size_t read = compact, write = static_cast<std::size_t>(length);
  for (;;) {
    std::size_t start = read;
    while (start > 0 && text[start - 1] != U'\n') --start;
    if (start == read) {
      write -= EMPTY_PARAGRAPH_MARK.size();
      std::char_traits<char32_t>::copy(&text[write], EMPTY_PARAGRAPH_MARK.data(), EMPTY_PARAGRAPH_MARK.size());
    } else {
      write -= read - start;
      std::char_traits<char32_t>::move(&text[write], &text[start], read - start);
    }
    if (start == 0) break;
    text[--write] = U'\n';
    read = start - 1;
  }
  return text;
}

void remove_picture_fields_in_place(std::u32string& buffer) {
  const std::u32string_view text(buffer);
  Finder ends(text, kFieldEnd), lineFeeds(text, U"");
  std::size_t copied = 0, written = 0, p = 0;
  while (p < text.size()) {
    if (starts_marker(text[p]) && word_at(text, p, kFieldBegin)) {
      std::size_t k = p + kMarkerLength;
      while (k < text.size() && text[k] == U' ') ++k;
      std::size_t keywordEnd = Finder::npos;
      if (word_at(text, k, U"INCLUDEPICTURE"))
        keywordEnd = k + 14;
      else if (word_at(text, k, U"HTMLCONTROL"))
        keywordEnd = k + 11;
      if (keywordEnd != Finder::npos) {
        const std::size_t end = ends.next(keywordEnd);
        if (before(end, lineFeeds.next(keywordEnd))) {
          shift_down(buffer, copied, p - copied, written);
          written += p - copied;
          p = copied = end + kMarkerLength;
          continue;
        }
      }
    }
    ++p;
  }
  shift_down(buffer, copied, text.size() - copied, written);
  buffer.resize(written + text.size() - copied);
}

void replace_fields_by_results_in_place(std::u32string& buffer) {
  const std::u32string_view text(buffer);
  Finder separators(text, kFieldSeparator), ends(text, kFieldEnd);
  Finder codeLineFeeds(text, U""), resultLineFeeds(text, U"");
  std::size_t copied = 0, written = 0, p = 0;
  while (p < text.size()) {
    if (starts_marker(text[p]) && word_at(text, p, kFieldBegin)) {
      // The shortest code and the shortest result: the first separator after the begin marker
      // and the first end marker after that, both on the begin marker's line. When that end
      // marker is missing, a later separator on the same line cannot find one either.
      const std::size_t codeStart = p + kMarkerLength;
      const std::size_t sep = separators.next(codeStart);
      if (before(sep, codeLineFeeds.next(codeStart))) {
        const std::size_t resultStart = sep + kMarkerLength;
        const std::size_t end = ends.next(resultStart);
        if (before(end, resultLineFeeds.next(resultStart))) {
          shift_down(buffer, copied, p - copied, written);
          written += p - copied;
          shift_down(buffer, resultStart, end - resultStart, written);
          written += end - resultStart;
          p = copied = end + kMarkerLength;
          continue;
        }
      }
    }
    ++p;
  }
  shift_down(buffer, copied, text.size() - copied, written);
  buffer.resize(written + text.size() - copied);
}

}  // namespace

std::u32string remove_picture_fields(std::u32string_view text) {
  std::u32string out(text);
  remove_picture_fields_in_place(out);
  return out;
}

std::u32string replace_fields_by_results(std::u32string_view text) {
  std::u32string out(text);
  replace_fields_by_results_in_place(out);
  return out;
}

std::u32string docs::unicode_to_utf8(std::string_view in_, bool) const {
  std::u32string out;
  append_16bit(out, in_, static_cast<std::size_t>(limits_.max_document_text));
  return out;
}

namespace {

// What the file information block says about where the text is.
struct TextPlace {
  std::uint32_t flags = 0;
  std::uint64_t lastCP = 0;  // the character position that ends the last story
  std::uint32_t fcClx = 0;   // the CLX inside the table stream
  std::uint32_t lcbClx = 0;
};

TextPlace read_fib(const cfb::cfb& file, std::string_view wdStream) {
  TextPlace place;
  place.flags = file.getShort(kFlags, wdStream);
  if (place.flags & kEncrypted) throw EncryptedError("Word document: the document is encrypted");
  const std::uint64_t ccpText = file.getLong(kCcpText, wdStream);
  std::uint64_t others = 0;
  for (std::uint64_t i = 0; i < 7; ++i) others += file.getLong(kCcpFtn + 4 * i, wdStream);
  place.lastCP = others + (others != 0 ? 1 : 0) + ccpText;
  place.fcClx = file.getLong(kFcClx, wdStream);
  place.lcbClx = file.getLong(kLcbClx, wdStream);
  return place;
}

// The piece table follows a 0x02 byte and its length, and runs to the end of the CLX; property
// records in front of it may hold 0x02 bytes of their own.
std::string_view find_piece_table(const cfb::cfb& file, std::string_view clx) {
  std::string_view pieceTable;
  for (std::size_t from = 0;;) {
    const std::size_t i = clx.find('\x02', from);
    if (i == std::string_view::npos) break;
    const std::uint32_t lcbPieceTable = file.getLong(i + 1, clx);
    pieceTable = i + 5 < clx.size() ? clx.substr(i + 5) : std::string_view();
    if (i + 5 <= clx.size() && lcbPieceTable == clx.size() - (i + 5)) break;
    from = i + 1;
  }
  return pieceTable;
}

struct Piece {
  std::string_view bytes;
  bool isANSI;
};

struct StoredPieces {
  std::vector<Piece> stored;
  std::uint64_t taken = 0;  // their bytes together
};

// The stored bytes of every piece, in the order of the piece table: the character positions up to
// lastCP, then one descriptor per piece. Pieces of a real document never share stored text, so
// together they take at most the whole stream. Pieces that overlap on purpose could repeat one
// megabyte thousands of times.
StoredPieces stored_pieces(const cfb::cfb& file, std::string_view pieceTable, std::uint64_t lastCP,
                           std::string_view wd) {
  std::vector<std::uint32_t> cps;
  for (std::uint64_t at = 0;; at += 4) {
    cps.push_back(file.getLong(at, pieceTable));
    if (cps.back() == lastCP) break;
  }
  const std::uint64_t descriptorsAt = 4 * std::uint64_t{cps.size()};
  const std::string_view descriptors =
      descriptorsAt < pieceTable.size() ? pieceTable.substr(descriptorsAt) : std::string_view();
  const std::size_t pieces = (descriptors.size() + 7) / 8;
  if (pieces > cps.size() - 1)
    fail(std::to_string(pieces) + " piece descriptors for " + std::to_string(cps.size() - 1) + " pieces");

  StoredPieces out;
  out.stored.reserve(pieces);
  const std::uint64_t budget = wd.size();
  for (std::size_t k = 0; k < pieces; ++k) {
    const std::string_view descriptor = descriptors.substr(8 * k, 8);
    const std::uint32_t fcValue = file.getLong(2, descriptor);
    const bool isANSI = fcValue & kCompressed;
    const std::uint64_t fc = fcValue & kFcMask;
    if (cps[k + 1] <= cps[k]) continue;
    const std::uint64_t chars = cps[k + 1] - cps[k];
    const std::uint64_t start = isANSI ? fc / 2 : fc;
    if (start >= wd.size()) continue;
    const std::uint64_t count = std::min<std::uint64_t>(isANSI ? chars : 2 * chars, wd.size() - start);
    out.taken += count;
    if (out.taken > budget) throw LimitError("Word document: its pieces repeat stored text over and over");
    out.stored.push_back({wd.substr(start, count), isANSI});
  }
  return out;
}

}  // namespace

std::optional<std::u32string> docs::parse() {
  // A directory without a "Root Entry" is still read: some writers give the root entry 0 another
  // name, and the root streams are found from entry 0 then.
  if (!cfb::parse() && fatEntries.empty()) return std::nullopt;  // no directory to look in
  // Only the root storage's own streams: an embedded document carries streams of the same names.
  const auto wdStreamID = getRootStreamIdByName(U"WordDocument");
  if (!wdStreamID) return std::nullopt;
  std::string wdCopy, tableCopy;  // hold the streams only when their sectors are scattered
  const std::string_view wdStream = getStreamView(*wdStreamID, wdCopy);
  const TextPlace place = read_fib(*this, wdStream);

  const auto tableID = getRootStreamIdByName((place.flags & kWhichTableStream) ? U"1Table" : U"0Table");
  if (!tableID) {
    // Word 6.0 and Word 95 kept everything in the one stream, in a layout of their own.
    const std::uint32_t nFib = getShort(kNFib, wdStream);
    if (nFib >= kFirstWord6Version && nFib < kFirstWord97Version)
      throw OldFormatError("Word document: written by Word 6.0 or Word 95, which keeps no table stream");
    return std::nullopt;
  }
  const std::string_view tableStream = getStreamView(*tableID, tableCopy);
  const std::string_view clx =
      place.fcClx < tableStream.size() ? tableStream.substr(place.fcClx, place.lcbClx) : std::string_view();

  const auto [stored, taken] = stored_pieces(*this, find_piece_table(*this, clx), place.lastCP, wdStream);
  const std::size_t limit = static_cast<std::size_t>(limits_.max_document_text);
  std::u32string text;
  parts::reserve_told(text, static_cast<std::size_t>(std::min<std::uint64_t>(taken, limit)));
  for (const Piece& piece : stored) {
    if (piece.isANSI)
      append_8bit(text, piece.bytes, limit);
    else
      append_16bit(text, piece.bytes, limit);
  }

  remove_picture_fields_in_place(text);
  replace_fields_by_results_in_place(text);
  return join_lines(std::move(text), limit);
}

std::optional<std::u32string> doc2text(std::string_view bytes) { return doc2text(bytes, ExtractLimits{}); }

std::optional<std::u32string> doc2text(std::string_view bytes, const ExtractLimits& limits) {
  docs document(limits);
  document.borrow(bytes);  // the caller's bytes live through the whole call
  return document.parse();
}

}  // namespace talmir::docext
