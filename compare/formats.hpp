#pragma once
// The unified and context text-diff formats, the byte-string adapter, and restoring one side of a
// line delta. Every operation returns a lazy stream: making it only captures the arguments; the
// checks, the matcher and all the work happen from the first pull on, and errors surface there.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "compare/differ.hpp"

namespace talmir::textdiff {

// A value as it can reach the argument checks from a caller that is not typed (the developer
// tool, a script binding): none, a boolean, an integer, a float, a text or a byte string.
struct None {
  friend bool operator==(None, None) { return true; }
};
using Bytes = std::string;
using Value = std::variant<None, bool, long long, double, std::u32string, Bytes>;

// A lazy stream of text lines; dropped unread, it did nothing.
class [[nodiscard]] TextStream {
 public:
  using Pull = std::function<bool(std::u32string&)>;
  explicit TextStream(Pull pull) : pull_(std::move(pull)) {}
  bool next(std::u32string& line) { return pull_(line); }

 private:
  Pull pull_;
};

// A lazy stream of byte-string lines; dropped unread, it did nothing.
class [[nodiscard]] BytesStream {
 public:
  using Pull = std::function<bool(Bytes&)>;
  explicit BytesStream(Pull pull) : pull_(std::move(pull)) {}
  bool next(Bytes& line) { return pull_(line); }

 private:
  Pull pull_;
};

struct DiffOptions {
  std::u32string fromfile;
  std::u32string tofile;
  std::u32string fromfiledate;
  std::u32string tofiledate;
  std::size_t n = 3;
  std::u32string lineterm = U"\n";
};

// The two line lists are held by reference and must outlive the stream (temporaries are refused).
TextStream unified_diff(const Lines& a, const Lines& b, DiffOptions options = {});
TextStream unified_diff(const Lines&&, const Lines&, DiffOptions = {}) = delete;
TextStream unified_diff(const Lines&, const Lines&&, DiffOptions = {}) = delete;
TextStream unified_diff(const Lines&&, const Lines&&, DiffOptions = {}) = delete;
TextStream context_diff(const Lines& a, const Lines& b, DiffOptions options = {});
TextStream context_diff(const Lines&&, const Lines&, DiffOptions = {}) = delete;
TextStream context_diff(const Lines&, const Lines&&, DiffOptions = {}) = delete;
TextStream context_diff(const Lines&&, const Lines&&, DiffOptions = {}) = delete;

// A diff format with unified_diff's parameters, for diff_bytes.
using DiffFunction =
    std::function<TextStream(const Lines&, const Lines&, const std::u32string& fromfile,
                             const std::u32string& tofile, const std::u32string& fromfiledate,
                             const std::u32string& tofiledate, std::size_t n, const std::u32string& lineterm)>;
DiffFunction unified_diff_function();
DiffFunction context_diff_function();

struct BytesDiffOptions {
  Value fromfile = Bytes();
  Value tofile = Bytes();
  Value fromfiledate = Bytes();
  Value tofiledate = Bytes();
  std::size_t n = 3;
  Value lineterm = Bytes("\n");
};

// Runs a diff format over byte-string lines without losing a byte: bytes above 0x7F travel as the
// lone surrogates U+DC80..U+DCFF and come back unchanged. The lines are copied when the first line
// is pulled. Any element that is not a byte string fails with TypeError at that pull.
BytesStream diff_bytes(DiffFunction dfunc, std::vector<Value> a, std::vector<Value> b,
                       BytesDiffOptions options = {});
BytesStream diff_bytes(DiffFunction dfunc, const std::vector<Bytes>& a, const std::vector<Bytes>& b,
                       BytesDiffOptions options = {});

// One side of a line delta: which 1 gives the first sequence, 2 the second. `which` may be an
// integer or a value with an integer conversion (a text such as '2'). The delta is read lazily:
// a stream is moved in, a list is held by reference and must outlive the result.
TextStream restore(TextStream delta, Value which);
TextStream restore(LineDelta delta, Value which);
TextStream restore(const Lines& delta, Value which);
TextStream restore(const Lines&&, Value) = delete;

// Steps of the formats that are useful on their own.
// Raises TypeError unless the first element of each line list and every further value is text.
void _check_types(const std::vector<Value>& a, const std::vector<Value>& b, const std::vector<Value>& args);
// Range fields of the hunk headers; start and stop are zero-based positions, stop exclusive.
std::string _format_range_unified(std::size_t start, std::size_t stop);
std::string _format_range_context(std::size_t start, std::size_t stop);

}  // namespace talmir::textdiff
