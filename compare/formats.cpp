/*
 * Implements the lazy unified and context diff formats, the byte-string adapter and the restoring
 * of one side of a line delta. A FormatStream keeps pointers to the two line lists. On its first
 * pull it checks the argument types, builds a SequenceMatcher and takes the grouped opcodes; after
 * that, each pull that finds its queue empty renders one whole group into queued lines. diff_bytes
 * keeps its inputs in shared state, decodes them on the first pull, runs the chosen DiffFunction
 * over the decoded lists and encodes each produced line back to bytes. restore wraps any delta
 * source in a TextStream and keeps only the lines of the chosen side.
 */
#include "compare/formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

#include "compare/matcher.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {
namespace {

// A value's type as the messages name it ("NoneType", "bool", "int", "float", "str", "bytes"),
// and its printed representation.
std::string type_name(const Value& v);
std::string value_repr(const Value& v);

// A quote byte or a backslash is escaped with a backslash, tab, newline and carriage return get
// their named escapes, and any other control or non-ASCII byte becomes a two-digit hex escape, so
// the byte 0xE9 prints as \xe9.
std::string bytes_repr(const Bytes& s) {
  // Single quotes unless the bytes hold a single quote and no double quote, as a printed byte
  // string is written.
  const bool dq = s.find('\'') != s.npos && s.find('"') == s.npos;
  const char q = dq ? '"' : '\'';
  std::string out = "b";
  out.push_back(q);
  for (const char byte : s) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == static_cast<unsigned char>(q) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      // Five chars hold the four of a \xNN escape plus the terminator.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(q);
  return out;
}

// Widens each char to one code point without decoding; here it carries the ASCII digits and commas
// of the range fields.
std::u32string to_u32(std::string_view s) { return std::u32string(s.begin(), s.end()); }

// Appends "{}"-formatted pieces: the formats' lines are made of ASCII marks, texts and numbers.
std::u32string concat(std::initializer_list<std::u32string_view> parts) {
  // Sums the sizes first so the result allocates once.
  std::size_t n = 0;
  for (auto p : parts) n += p.size();
  std::u32string out;
  out.reserve(n);
  for (auto p : parts) out += p;
  return out;
}

// A non-empty date follows the file name after a tab; an empty one leaves the header as mark, name
// and terminator only.
std::u32string date_part(const std::u32string& date) { return date.empty() ? std::u32string() : U"\t" + date; }

// Lines are produced one group at a time into a small queue; the matcher runs at the first pull.
class FormatStream {
 public:
  enum class Kind { Unified, Context };
  FormatStream(Kind kind, const Lines& a, const Lines& b, DiffOptions opt)
      : kind_(kind), a_(&a), b_(&b), opt_(std::move(opt)) {}

  // The loop refills the queue one group at a time. Each group pushes at least its hunk header, so
  // one pass per group is enough, and it ends once the matcher has no groups left.
  bool next(std::u32string& line) {
    while (pos_ == queue_.size()) {
      queue_.clear();
      pos_ = 0;
      if (!started_) start();
      if (!groups_ || !groups_->next(group_)) return false;
      if (kind_ == Kind::Unified)
        unified_group();
      else
        context_group();
    }
    line = std::move(queue_[pos_++]);
    return true;
  }

 private:
  void start() {
    // The flag is set before the checks, so after _check_types throws, later pulls find groups_
    // empty and return false instead of checking again.
    started_ = true;
    std::vector<Value> a, b;
    // Only the first line of each side is checked, together with the five option strings.
    if (!a_->empty()) a.emplace_back(a_->front());
    if (!b_->empty()) b.emplace_back(b_->front());
    _check_types(a, b, {opt_.fromfile, opt_.tofile, opt_.fromfiledate, opt_.tofiledate, opt_.lineterm});
    // The empty IsJunk means no line is treated as junk. The matcher reads *a_ and *b_, which is
    // why the lists must outlive the stream.
    matcher_ =
        std::make_unique<SequenceMatcher<std::u32string>>(SequenceMatcher<std::u32string>::IsJunk{}, *a_, *b_);
    // opt_.n is the number of context lines kept around each change.
    groups_.emplace(matcher_->get_grouped_opcodes(opt_.n));
  }

  // The headers come out just before the first hunk, so a matcher that yields no group produces no
  // lines at all.
  void headers(std::u32string_view from_mark, std::u32string_view to_mark) {
    if (headers_done_) return;
    headers_done_ = true;
    queue_.push_back(concat({from_mark, opt_.fromfile, date_part(opt_.fromfiledate), opt_.lineterm}));
    queue_.push_back(concat({to_mark, opt_.tofile, date_part(opt_.tofiledate), opt_.lineterm}));
  }

  void copy_lines(std::u32string_view prefix, const Lines& lines, std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) queue_.push_back(concat({prefix, lines[k]}));
  }

  void unified_group() {
    headers(U"--- ", U"+++ ");
    const Opcode& first = group_.front();
    const Opcode& last = group_.back();
    // The ranges span the whole group: first.i1=2 and last.i2=5 give "@@ -3,3 ...".
    queue_.push_back(concat({U"@@ -", to_u32(_format_range_unified(first.i1, last.i2)), U" +",
                             to_u32(_format_range_unified(first.j1, last.j2)), U" @@", opt_.lineterm}));
    for (const Opcode& op : group_) {
      if (op.tag == kEqual) {
        copy_lines(U" ", *a_, op.i1, op.i2);
        continue;
      }
      // Within a replacement, all removed lines come before all added lines.
      if (op.tag == kReplace || op.tag == kDelete) copy_lines(U"-", *a_, op.i1, op.i2);
      if (op.tag == kReplace || op.tag == kInsert) copy_lines(U"+", *b_, op.j1, op.j2);
    }
  }

  // Equal opcodes fall through to two blanks.
  static std::u32string_view context_prefix(std::string_view tag) {
    if (tag == kInsert) return U"+ ";
    if (tag == kDelete) return U"- ";
    if (tag == kReplace) return U"! ";
    return U"  ";
  }

  void context_group() {
    headers(U"*** ", U"--- ");
    const Opcode& first = group_.front();
    const Opcode& last = group_.back();
    queue_.push_back(concat({U"***************", opt_.lineterm}));
    queue_.push_back(
        concat({U"*** ", to_u32(_format_range_context(first.i1, last.i2)), U" ****", opt_.lineterm}));
    context_side(true);
    queue_.push_back(
        concat({U"--- ", to_u32(_format_range_context(first.j1, last.j2)), U" ----", opt_.lineterm}));
    context_side(false);
  }

  // One file's lines of a context hunk, written only when the hunk changes that side: for the first
  // file a replacement or deletion, for the second a replacement or insertion.
  void context_side(bool first_file) {
    // own is the opcode that touches only this side and other the one that touches only the
    // opposite side. A group of just equal and insert opcodes therefore writes no first-file
    // lines, only its "*** 3,5 ****" style header.
    const std::string_view own = first_file ? kDelete : kInsert, other = first_file ? kInsert : kDelete;
    const bool any = std::any_of(group_.begin(), group_.end(),
                                 [&](const Opcode& op) { return op.tag == kReplace || op.tag == own; });
    if (!any) return;
    for (const Opcode& op : group_) {
      // Lines of the opposite side's opcodes have no place in this file's block.
      if (op.tag == other) continue;
      if (first_file)
        copy_lines(context_prefix(op.tag), *a_, op.i1, op.i2);
      else
        copy_lines(context_prefix(op.tag), *b_, op.j1, op.j2);
    }
  }

  Kind kind_;
  const Lines* a_;
  const Lines* b_;
  DiffOptions opt_;
  bool started_ = false;
  bool headers_done_ = false;
  std::unique_ptr<SequenceMatcher<std::u32string>> matcher_;
  std::optional<SequenceMatcher<std::u32string>::GroupedOpcodes> groups_;
  std::vector<Opcode> group_;
  std::vector<std::u32string> queue_;
  std::size_t pos_ = 0;
};

// The shared_ptr lets the copyable std::function own the stream, and every copy of the TextStream
// advances the same position.
TextStream make_format(FormatStream::Kind kind, const Lines& a, const Lines& b, DiffOptions options) {
  auto s = std::make_shared<FormatStream>(kind, a, b, std::move(options));
  return TextStream([s](std::u32string& line) { return s->next(line); });
}

// ASCII with the surrogate escape: bytes above 0x7F become U+DC80..U+DCFF.
std::u32string decode(const Value& v) {
  const Bytes* s = std::get_if<Bytes>(&v);
  if (!s) {
    const std::string message = "all arguments must be bytes, not " + type_name(v) + " (" + value_repr(v) + ")";
    // The inner TypeError is caught only so that throw_with_nested can attach it to the outer
    // TypeError, which carries the message naming the type and value.
    try {
      throw TypeError("'" + type_name(v) + "' object has no byte-string decoding");
    } catch (const TypeError&) {
      std::throw_with_nested(TypeError(message));
    }
  }
  std::u32string out(s->size(), U'\0');
  for (std::size_t k = 0; k < s->size(); ++k) {
    const auto c = static_cast<unsigned char>((*s)[k]);
    // The byte 0xE9 becomes U+DCE9, and encode maps it back.
    out[k] = c < 0x80 ? char32_t(c) : char32_t(0xDC00 + c);
  }
  return out;
}

// Chooses the escape width by code point: below 0x100 two hex digits, below 0x10000 four,
// otherwise eight.
std::string escaped_char(char32_t c) {
  char buf[16];
  if (c < 0x100)
    std::snprintf(buf, sizeof buf, "'\\x%02x'", static_cast<unsigned>(c));
  else if (c < 0x10000)
    std::snprintf(buf, sizeof buf, "'\\u%04x'", static_cast<unsigned>(c));
  else
    std::snprintf(buf, sizeof buf, "'\\U%08x'", static_cast<unsigned>(c));
  return buf;
}

// The inverse of decode. Any code point that is neither ASCII nor in U+DC80..U+DCFF fails with
// ValueError naming its position k.
Bytes encode(const std::u32string& text) {
  Bytes out(text.size(), '\0');
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char32_t c = text[k];
    if (c < 0x80)
      out[k] = static_cast<char>(c);
    else if (c >= 0xDC80 && c <= 0xDCFF)
      out[k] = static_cast<char>(c - 0xDC00);
    else
      throw ValueError("'ascii' codec can't encode character " + escaped_char(c) + " in position " +
                       std::to_string(k) + ": ordinal not in range(128)");
  }
  return out;
}

// The integer value of `which` as an integer conversion sees it: nullopt for a valid integer
// other than 1 and 2 (its exact size does not matter here).
std::optional<int> delta_choice(const Value& which) {
  auto small = [](long long v) -> std::optional<int> {
    if (v == 1 || v == 2) return static_cast<int>(v);
    return std::nullopt;
  };
  if (auto* i = std::get_if<long long>(&which)) return small(*i);
  // A bool counts as 0 or 1, so true selects 1 and false gives nullopt.
  if (auto* b = std::get_if<bool>(&which)) return small(*b ? 1 : 0);
  if (auto* d = std::get_if<double>(&which)) {
    if (std::isnan(*d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(*d)) throw Error("cannot convert float infinity to integer");
    // Truncates toward zero: 2.9 selects 2 and -1.5 becomes -1, which gives nullopt.
    const double t = std::trunc(*d);
    return (t == 1.0 || t == 2.0) ? small(static_cast<long long>(t)) : std::nullopt;
  }
  std::u32string text;
  if (auto* s = std::get_if<std::u32string>(&which))
    text = *s;
  else if (auto* s8 = std::get_if<Bytes>(&which))
    text = to_u32(*s8);
  else
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                    type_name(which) + "'");
  // Surrounding white space, a sign, then digits with single underscores between them.
  std::size_t lo = 0, hi = text.size();
  while (lo < hi && is_space(text[lo])) ++lo;
  while (hi > lo && is_space(text[hi - 1])) --hi;
  std::size_t k = lo;
  bool negative = false;
  // A single leading sign is consumed; a minus is remembered and later forces nullopt.
  if (k < hi && (text[k] == U'+' || text[k] == U'-')) negative = text[k++] == U'-';
  std::string digits;
  bool ok = k < hi;
  for (; k < hi && ok; ++k) {
    const char32_t c = text[k];
    if (c >= U'0' && c <= U'9')
      digits.push_back(static_cast<char>(c));
    else if (c == U'_' && k > lo && text[k - 1] >= U'0' && text[k - 1] <= U'9' && k + 1 < hi &&
             text[k + 1] >= U'0' && text[k + 1] <= U'9')
      continue;
    else
      ok = false;
  }
  // A text such as "+" or all white space has no digits and is rejected here.
  if (!ok || digits.empty()) throw ValueError("invalid literal for int() with base 10: " + value_repr(which));
  const auto nz = digits.find_first_not_of('0');
  // Leading zeros are ignored: "002" has nz=2 and one significant digit, so it selects 2. "10",
  // "0" and any negative number give nullopt.
  if (negative || nz == std::string::npos || digits.size() - nz != 1) return std::nullopt;
  return small(digits[nz] - '0');
}

// Indexed by the variant's alternative index, so the array must keep the order of Value's
// alternatives.
std::string type_name(const Value& v) {
  static constexpr const char* names[] = {"NoneType", "bool", "int", "float", "str", "bytes"};
  return names[v.index()];
}

std::string value_repr(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, None>)
          return "None";
        else if constexpr (std::is_same_v<X, bool>)
          return x ? "True" : "False";
        else if constexpr (std::is_same_v<X, long long>)
          return repr(x);
        else if constexpr (std::is_same_v<X, double>)
          return repr(x);
        else if constexpr (std::is_same_v<X, std::u32string>)
          return repr(std::u32string_view(x));
        else
          return bytes_repr(x);
      },
      v);
}

}  // namespace

// Only the first element of each list is inspected, then every extra argument.
void _check_types(const std::vector<Value>& a, const std::vector<Value>& b, const std::vector<Value>& args) {
  for (const auto* seq : {&a, &b}) {
    if (!seq->empty() && !std::holds_alternative<std::u32string>(seq->front()))
      throw TypeError("lines to compare must be str, not " + type_name(seq->front()) + " (" +
                      value_repr(seq->front()) + ")");
  }
  for (const Value& arg : args)
    if (!std::holds_alternative<std::u32string>(arg))
      throw TypeError("all arguments must be str, not: " + value_repr(arg));
}

// (2,5) gives "3,3" and (4,5) gives "5". An empty range (4,4) gives "4,0", which names the line
// before the gap.
std::string _format_range_unified(std::size_t start, std::size_t stop) {
  std::size_t beginning = start + 1;
  const std::size_t length = stop - start;
  if (length == 1) return std::to_string(beginning);
  if (length == 0) --beginning;
  return std::to_string(beginning) + "," + std::to_string(length);
}

// Writes first and last line: (2,5) gives "3,5", (4,5) gives "5" and the empty (4,4) gives "4".
std::string _format_range_context(std::size_t start, std::size_t stop) {
  std::size_t beginning = start + 1;
  const std::size_t length = stop - start;
  if (length == 0) --beginning;
  if (length <= 1) return std::to_string(beginning);
  return std::to_string(beginning) + "," + std::to_string(beginning + length - 1);
}

TextStream unified_diff(const Lines& a, const Lines& b, DiffOptions options) {
  return make_format(FormatStream::Kind::Unified, a, b, std::move(options));
}

TextStream context_diff(const Lines& a, const Lines& b, DiffOptions options) {
  return make_format(FormatStream::Kind::Context, a, b, std::move(options));
}

namespace {
// Packs the separate parameters into DiffOptions so both formats share make_format.
DiffFunction format_function(FormatStream::Kind kind) {
  return [kind](const Lines& a, const Lines& b, const std::u32string& fromfile, const std::u32string& tofile,
                const std::u32string& fromfiledate, const std::u32string& tofiledate, std::size_t n,
                const std::u32string& lineterm) {
    return make_format(kind, a, b, DiffOptions{fromfile, tofile, fromfiledate, tofiledate, n, lineterm});
  };
}
}  // namespace

DiffFunction unified_diff_function() { return format_function(FormatStream::Kind::Unified); }
DiffFunction context_diff_function() { return format_function(FormatStream::Kind::Context); }

BytesStream diff_bytes(DiffFunction dfunc, std::vector<Value> a, std::vector<Value> b,
                       BytesDiffOptions options) {
  // The decoded Lines live in this shared state, so the references dfunc keeps stay valid as long
  // as the stream does.
  struct State {
    DiffFunction dfunc;
    std::vector<Value> a_in, b_in;
    BytesDiffOptions opt;
    bool started = false;
    Lines a, b;
    std::optional<TextStream> lines;
  };
  auto s = std::make_shared<State>();
  s->dfunc = std::move(dfunc);
  s->a_in = std::move(a);
  s->b_in = std::move(b);
  s->opt = std::move(options);
  return BytesStream([s](Bytes& out) {
    if (!s->started) {
      s->started = true;
      for (const Value& v : s->a_in) s->a.push_back(decode(v));
      for (const Value& v : s->b_in) s->b.push_back(decode(v));
      // The raw values are released once decoded.
      s->a_in.clear();
      s->b_in.clear();
      // The options are decoded too, so an option that is not a byte string fails with TypeError
      // at the first pull.
      const auto fromfile = decode(s->opt.fromfile);
      const auto tofile = decode(s->opt.tofile);
      const auto fromfiledate = decode(s->opt.fromfiledate);
      const auto tofiledate = decode(s->opt.tofiledate);
      const auto lineterm = decode(s->opt.lineterm);
      s->lines.emplace(s->dfunc(s->a, s->b, fromfile, tofile, fromfiledate, tofiledate, s->opt.n, lineterm));
    }
    std::u32string line;
    if (!s->lines->next(line)) return false;
    // Lines built from decoded inputs hold only ASCII and U+DC80..U+DCFF, which encode maps back
    // byte for byte.
    out = encode(line);
    return true;
  });
}

// Wraps each byte string in a Value and defers to the general overload.
BytesStream diff_bytes(DiffFunction dfunc, const std::vector<Bytes>& a, const std::vector<Bytes>& b,
                       BytesDiffOptions options) {
  return diff_bytes(std::move(dfunc), std::vector<Value>(a.begin(), a.end()),
                    std::vector<Value>(b.begin(), b.end()), std::move(options));
}

TextStream restore(TextStream delta, Value which) {
  struct State {
    State(TextStream d, Value w) : delta(std::move(d)), which(std::move(w)) {}
    TextStream delta;
    Value which;
    bool started = false;
    char32_t tag = 0;
  };
  auto s = std::make_shared<State>(std::move(delta), std::move(which));
  return TextStream([s](std::u32string& out) {
    if (!s->started) {
      s->started = true;
      // The choice is validated lazily, so a bad value fails at the first pull rather than at the
      // call.
      const auto choice = delta_choice(s->which);
      if (!choice) throw ValueError("unknown delta choice (must be 1 or 2): " + value_repr(s->which));
      s->tag = *choice == 1 ? U'-' : U'+';
    }
    std::u32string line;
    while (s->delta.next(line)) {
      // Keeps "  " lines and lines coded with the chosen tag, then drops the two-character code.
      // With which=2, "+ x" yields "x", while "- y" and "? ^" are skipped.
      if (line.size() >= 2 && line[1] == U' ' && (line[0] == U' ' || line[0] == s->tag)) {
        out.assign(line, 2);
        return true;
      }
    }
    return false;
  });
}

TextStream restore(LineDelta delta, Value which) {
  // LineDelta is move-only, and the shared_ptr makes the lambda copyable for std::function.
  auto d = std::make_shared<LineDelta>(std::move(delta));
  return restore(TextStream([d](std::u32string& line) { return d->next(line); }), std::move(which));
}

TextStream restore(const Lines& delta, Value which) {
  // The list is read by reference, and k is the position of the next line to hand out.
  return restore(TextStream([&delta, k = std::size_t{0}](std::u32string& line) mutable {
                   if (k == delta.size()) return false;
                   line = delta[k++];
                   return true;
                 }),
                 std::move(which));
}

}  // namespace talmir::textdiff
