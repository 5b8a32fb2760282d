#include "compare/mdiff.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/detail/holdings.hpp"
#include "compare/errors.hpp"

namespace talmir::textdiff {
namespace {

// Starts ndiff only when the first delta line is wanted, so that making the stream costs nothing.
class NdiffSource final : public DeltaSource {
 public:
  NdiffSource(const Lines& a, const Lines& b, LineJunk linejunk, CharJunk charjunk)
      : a_(a), b_(b), linejunk_(std::move(linejunk)), charjunk_(std::move(charjunk)) {}

  bool next(std::u32string& line) override {
    if (!delta_) delta_.emplace(ndiff(a_, b_, std::move(linejunk_), std::move(charjunk_)));
    return delta_->next(line);
  }

 private:
  const Lines& a_;
  const Lines& b_;
  LineJunk linejunk_;
  CharJunk charjunk_;
  std::optional<LineDelta> delta_;
};

struct Triple {
  std::optional<Side> from;
  std::optional<Side> to;
  bool changed = false;
};

[[noreturn]] void malformed() { throw ValueError("malformed line delta"); }

bool is_run_char(char32_t c) { return c == U'+' || c == U'-' || c == U'^'; }

// Delta lines from the source through a lookahead of four, turned into line triples by the
// eleven dispatch rows, then paired up through two queues.
class Pairing {
 public:
  explicit Pairing(std::unique_ptr<DeltaSource> source)
      : source_(std::move(source)), holdings_(detail::Holdings::current()) {}
  ~Pairing() {
    if (holdings_) holdings_->forget(detail::Holdings::kPairs);
  }
  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;

  void share_unchanged_text() { share_unchanged_ = true; }

  bool next_pair(MarkedPair& out) {
    // The caller is done with the texts of its last pair: their buffers take the next delta
    // lines, so that a long run of unchanged lines allocates nothing.
    recycle(out.from.text);
    recycle(out.to.text);
    while (from_queue_.empty() || to_queue_.empty()) {
      Triple t;
      if (!next_triple(t)) return false;
      if (t.from) queue(from_queue_, std::move(*t.from), t.changed);
      if (t.to) queue(to_queue_, std::move(*t.to), t.changed);
    }
    auto& [from, from_flag] = from_queue_.front();
    auto& [to, to_flag] = to_queue_.front();
    if (holdings_) unqueued(from.text.capacity(), to.text.capacity());
    out.from = std::move(from);
    out.to = std::move(to);
    out.changed = from_flag || to_flag;
    out.separator = false;
    from_queue_.pop_front();
    to_queue_.pop_front();
    return true;
  }

 private:
  bool next_triple(Triple& out) {
    for (;;) {
      // The catch-up of a settling row: the shorter side of the block gets its fillers first.
      if (blanks_to_yield_ < 0) {
        ++blanks_to_yield_;
        out = {std::nullopt, Side::filler(), true};
        return true;
      }
      if (blanks_to_yield_ > 0) {
        --blanks_to_yield_;
        out = {Side::filler(), std::nullopt, true};
        return true;
      }
      if (held_) {
        out = std::move(*held_);
        held_.reset();
        return true;
      }
      if (ended_) return false;
      if (dispatch(out)) return true;
    }
  }

  // One decision over the lookahead. Returns true with a triple for the rows that emit at once;
  // the settling rows set up the catch-up (and the held triple) and return false.
  bool dispatch(Triple& out) {
    refill();
    char32_t s[4];
    for (std::size_t k = 0; k < 4; ++k) s[k] = k < count_ ? slot(k)[0] : U'X';
    auto starts = [&s](std::u32string_view p) {
      for (std::size_t k = 0; k < p.size(); ++k)
        if (s[k] != p[k]) return false;
      return true;
    };

    if (starts(U"X")) {
      blanks_to_yield_ = blanks_pending_;
      ended_ = true;
      return false;
    }
    if (starts(U"-?+?")) {
      auto from = make_line(U'?', 0);
      out = {std::move(from), make_line(U'?', 1), true};
      return true;
    }
    if (starts(U"--++")) {
      --blanks_pending_;
      out = {make_line(U'-', 0), std::nullopt, true};
      return true;
    }
    if (starts(U"--?+") || starts(U"--+") || starts(U"- ")) {
      held_ = Triple{make_line(U'-', 0), std::nullopt, true};
      blanks_to_yield_ = blanks_pending_ - 1;
      blanks_pending_ = 0;
      return false;
    }
    if (starts(U"-+?")) {
      auto from = make_line(0, 0);
      out = {std::move(from), make_line(U'?', 1), true};
      return true;
    }
    if (starts(U"-?+")) {
      auto from = make_line(U'?', 0);
      out = {std::move(from), make_line(0, 1), true};
      return true;
    }
    if (starts(U"-")) {
      --blanks_pending_;
      out = {make_line(U'-', 0), std::nullopt, true};
      return true;
    }
    if (starts(U"+--")) {
      ++blanks_pending_;
      out = {std::nullopt, make_line(U'+', 1), true};
      return true;
    }
    if (starts(U"+ ") || starts(U"+-")) {
      held_ = Triple{std::nullopt, make_line(U'+', 1), true};
      blanks_to_yield_ = blanks_pending_ + 1;
      blanks_pending_ = 0;
      return false;
    }
    if (starts(U"+")) {
      ++blanks_pending_;
      out = {std::nullopt, make_line(U'+', 1), true};
      return true;
    }
    if (starts(U" ")) {
      // One delta line gives both sides, and both counters advance.
      std::u32string text = take_front();
      text.erase(0, std::min<std::size_t>(2, text.size()));
      Side from{++num_lines_[0], share_unchanged_ ? std::u32string() : text};
      out = {std::move(from), Side{++num_lines_[1], std::move(text)}, false};
      return true;
    }
    // A guide line with no line before it: the differencer never produces this.
    malformed();
  }

  // Builds one side from the front of the lookahead; `key` 0 takes the line as it is.
  Side make_line(char32_t key, int side) {
    const std::size_t number = ++num_lines_[side];
    std::u32string line = take_front();
    const std::size_t from = std::min<std::size_t>(2, line.size());
    if (key == 0) {
      line.erase(0, from);
      return {number, std::move(line)};
    }
    if (key == U'?') {
      if (count_ == 0) malformed();
      const std::u32string guide = take_front();
      return {number, mark_runs(line, guide)};
    }
    std::u32string text;
    text.reserve(line.size() + 1);
    text.push_back(MARK_OPEN);
    text.push_back(key);
    if (line.size() > from)
      text.append(line, from, std::u32string::npos);
    else
      text.push_back(U' ');
    text.push_back(MARK_CLOSE);
    return {number, std::move(text)};
  }

  // Frames every maximal run of one of "+", "-", "^" in the guide around the characters of the
  // line above it, then drops the two code characters.
  static std::u32string mark_runs(const std::u32string& line, const std::u32string& guide) {
    std::u32string out;
    out.reserve(line.size() + 8);
    std::size_t pos = std::min<std::size_t>(2, line.size());
    for (std::size_t g = 0; g < guide.size();) {
      if (!is_run_char(guide[g])) {
        ++g;
        continue;
      }
      const char32_t kind = guide[g];
      std::size_t end = g;
      while (end < guide.size() && guide[end] == kind) ++end;
      // A guide never reaches past its line; clamping keeps a malformed one harmless.
      const std::size_t b = std::clamp<std::size_t>(g, pos, line.size());
      const std::size_t e = std::clamp<std::size_t>(end, b, line.size());
      out.append(line, pos, b - pos);
      out.push_back(MARK_OPEN);
      out.push_back(kind);
      out.append(line, b, e - b);
      out.push_back(MARK_CLOSE);
      pos = e;
      g = end;
    }
    out.append(line, pos, std::u32string::npos);
    return out;
  }

  // A side waits in its queue until the other side's next one arrives: a replaced block's first
  // half waits whole. What waits is told to the report's Holdings, if any.
  using Queue = std::deque<std::pair<Side, bool>>;
  static std::uint64_t queued_bytes(std::size_t capacity) {
    return sizeof(Queue::value_type) + detail::text_bytes(capacity);
  }
  void queue(Queue& q, Side&& side, bool changed) {
    if (holdings_) {
      queued_ += queued_bytes(side.text.capacity());
      holdings_->set(detail::Holdings::kPairs, queued_);
    }
    q.emplace_back(std::move(side), changed);
  }
  void unqueued(std::size_t from_capacity, std::size_t to_capacity) {
    queued_ -= queued_bytes(from_capacity) + queued_bytes(to_capacity);
    holdings_->set(detail::Holdings::kPairs, queued_);
  }

  void recycle(std::u32string& text) {
    if (text.capacity() > 16 && spare_.size() < 8) {
      text.clear();
      spare_.push_back(std::move(text));
    }
    text.clear();
  }

  void refill() {
    while (count_ < 4 && !delta_done_) {
      std::u32string& dst = slots_[(head_ + count_) % 4];
      if (dst.capacity() <= 16 && !spare_.empty()) {
        dst = std::move(spare_.back());
        spare_.pop_back();
      }
      if (!source_->next(dst)) {
        delta_done_ = true;
        break;
      }
      if (dst.empty()) malformed();
      const char32_t c = dst[0];
      if (c != U'-' && c != U'+' && c != U' ' && c != U'?') malformed();
      ++count_;
    }
  }

  const std::u32string& slot(std::size_t k) const { return slots_[(head_ + k) % 4]; }

  std::u32string take_front() {
    if (count_ == 0) malformed();
    std::u32string line = std::move(slots_[head_]);
    slots_[head_].clear();
    head_ = (head_ + 1) % 4;
    --count_;
    return line;
  }

  std::unique_ptr<DeltaSource> source_;
  std::array<std::u32string, 4> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;  // real delta lines buffered; the rest of the four are the end pad
  bool delta_done_ = false;
  std::int64_t blanks_pending_ = 0;
  std::int64_t blanks_to_yield_ = 0;
  std::optional<Triple> held_;
  bool ended_ = false;
  std::size_t num_lines_[2] = {0, 0};
  Queue from_queue_;
  Queue to_queue_;
  std::vector<std::u32string> spare_;
  bool share_unchanged_ = false;
  detail::Holdings* holdings_;
  std::uint64_t queued_ = 0;
};

}  // namespace

struct MarkedPairs::State {
  Pairing pairing;
  std::optional<std::int64_t> context;

  // Context mode. The ring holds the pairs read since the last block; it grows only as far as
  // pairs arrive, so a huge context costs no memory up front.
  enum class Phase { Collect, WriteRing, After, Done };
  Phase phase = Phase::Collect;
  std::vector<MarkedPair> ring;
  std::uint64_t slots = 0;  // N + 1
  std::uint64_t index = 0;
  std::uint64_t lines_to_write = 0;

  State(std::unique_ptr<DeltaSource> source, std::optional<std::int64_t> n)
      : pairing(std::move(source)), context(n) {}

  bool next_in_context(MarkedPair& out) {
    for (;;) {
      switch (phase) {
        case Phase::Done:
          return false;
        case Phase::Collect: {
          index = 0;
          ring.clear();
          bool found_diff = false;
          while (!found_diff) {
            MarkedPair p;
            if (!pairing.next_pair(p)) {
              phase = Phase::Done;
              return false;
            }
            if (*context < 0)
              throw ValueError("context must be a non-negative number of lines: " + std::to_string(*context));
            slots = static_cast<std::uint64_t>(*context) + 1;
            found_diff = p.changed;
            const std::uint64_t k = index % slots;
            if (k == ring.size())
              ring.push_back(std::move(p));
            else
              ring[k] = std::move(p);
            ++index;
          }
          phase = Phase::WriteRing;
          if (index > slots) {
            lines_to_write = slots;
            out = MarkedPair::make_separator();
            return true;
          }
          lines_to_write = index;
          index = 0;
          break;
        }
        case Phase::WriteRing:
          if (lines_to_write != 0) {
            out = std::move(ring[index % slots]);
            ++index;
            --lines_to_write;
            return true;
          }
          lines_to_write = static_cast<std::uint64_t>(*context);
          phase = Phase::After;
          break;
        case Phase::After:
          if (lines_to_write != 0) {
            if (!pairing.next_pair(out)) {
              phase = Phase::Done;
              return false;
            }
            if (out.changed)
              lines_to_write = static_cast<std::uint64_t>(*context);
            else
              --lines_to_write;
            return true;
          }
          phase = Phase::Collect;
          break;
      }
    }
  }
};

MarkedPairs::MarkedPairs(std::unique_ptr<DeltaSource> source, std::optional<std::int64_t> context)
    : state_(std::make_unique<State>(std::move(source), context)) {}
MarkedPairs::MarkedPairs(MarkedPairs&&) noexcept = default;
MarkedPairs& MarkedPairs::operator=(MarkedPairs&&) noexcept = default;
MarkedPairs::~MarkedPairs() = default;

void MarkedPairs::share_unchanged_text() { state_->pairing.share_unchanged_text(); }

bool MarkedPairs::next(MarkedPair& pair) {
  if (!state_->context) return state_->pairing.next_pair(pair);
  return state_->next_in_context(pair);
}

MarkedPairs _mdiff(const Lines& fromlines, const Lines& tolines, std::optional<std::int64_t> context,
                   LineJunk linejunk, CharJunk charjunk) {
  return MarkedPairs(std::make_unique<NdiffSource>(fromlines, tolines, std::move(linejunk), std::move(charjunk)),
                     context);
}

}  // namespace talmir::textdiff
