#include "compare/differ.hpp"

#include "compare/detail/holdings.hpp"
#include "compare/detail/interrupt_counter.hpp"
#include "compare/detail/pairsearch.hpp"
#include "text/lines.hpp"

namespace talmir::textdiff {

// ---- Junk predicates and helpers ------------------------------------------------------------------

bool IS_CHARACTER_JUNK(char32_t ch, std::u32string_view ws) { return ws.find(ch) != ws.npos; }

bool IS_LINE_JUNK(std::u32string_view line) {
  // White space, at most one "#", white space, end. A greedy scan decides it: the end anchor's
  // allowance for one final line feed is covered because a line feed is white space itself.
  std::size_t p = 0;
  while (p < line.size() && is_space(line[p])) ++p;
  if (p < line.size() && line[p] == U'#') {
    ++p;
    while (p < line.size() && is_space(line[p])) ++p;
  }
  return p == line.size();
}

bool IS_LINE_JUNK(std::u32string_view line, const std::function<bool(std::u32string_view)>& pat) {
  return pat(line);
}

std::u32string _keep_original_ws(std::u32string_view s, std::u32string_view tag_s) {
  const std::size_t n = std::min(s.size(), tag_s.size());
  std::u32string out(tag_s.substr(0, n));
  for (std::size_t k = 0; k < n; ++k)
    if (tag_s[k] == U' ' && is_space(s[k])) out[k] = s[k];
  return out;
}

namespace {

void rstrip_space(std::u32string& s) {
  std::size_t n = s.size();
  while (n > 0 && is_space(s[n - 1])) --n;
  s.resize(n);
}

// The lines of a close pair with their guide lines.
void qformat(std::u32string_view aline, std::u32string_view bline, std::u32string_view atags,
             std::u32string_view btags, std::vector<std::u32string>& out) {
  std::u32string at = _keep_original_ws(aline, atags);
  std::u32string bt = _keep_original_ws(bline, btags);
  rstrip_space(at);
  rstrip_space(bt);
  out.push_back(U"- " + std::u32string(aline));
  if (!at.empty()) out.push_back(U"? " + at + U"\n");
  out.push_back(U"+ " + std::u32string(bline));
  if (!bt.empty()) out.push_back(U"? " + bt + U"\n");
}

}  // namespace

// ---- The stream ---------------------------------------------------------------------------------

struct LineDelta::State {
  enum class Kind : std::uint8_t { Dump, Fancy, Plain, Close, Same, QFormat };
  // One piece of pending work; each kind reads only its own fields.
  struct Frame {
    Kind kind;
    // Dump: lines lo..hi of one list, each behind the tag ('-', '+' or ' ').
    char32_t tag = 0;
    bool from_a = true;
    std::size_t lo = 0, hi = 0;
    // Fancy and Plain: the two ranges of a replaced block.
    std::size_t alo = 0, ahi = 0, blo = 0, bhi = 0;
    bool no_close = false;  // Fancy: the enclosing search found no close pair
    // Close and Same: the pair a[i], b[j].
    std::size_t i = 0, j = 0;
  };

  State(const Lines& a_, const Lines& b_, LineJunk lj, CharJunk cj)
      : a(a_), b(b_), linejunk(std::move(lj)), charjunk(std::move(cj)), holdings(detail::Holdings::current()) {}
  ~State() {
    if (holdings) holdings->forget(detail::Holdings::kMatcher);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const Lines& a;
  const Lines& b;
  LineJunk linejunk;
  CharJunk charjunk;
  bool compare_mode = false;  // the whole comparison (else the stack holds the single piece asked for)
  bool started = false;
  std::vector<Frame> stack;
  std::vector<std::u32string> pending;
  std::size_t pending_pos = 0;
  // Texts of a single _qformat stream.
  std::u32string q_aline, q_bline, q_atags, q_btags;

  std::unique_ptr<SequenceMatcher<std::u32string>> lines;
  std::size_t op_pos = 0;
  std::unique_ptr<detail::PairSearch> pairs;
  detail::InterruptCounter steps;
  detail::Holdings* holdings;  // of the report reading the delta, if any

  bool next(std::u32string& out);
  void start();
  bool advance_top();
  void push_helper(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, bool no_close = false);
  void push_dump(char32_t tag, bool from_a, std::size_t lo, std::size_t hi) {
    if (lo < hi) stack.push_back({.kind = Kind::Dump, .tag = tag, .from_a = from_a, .lo = lo, .hi = hi});
  }
  void push_plain(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    // The shorter second block goes first; equal sizes keep the first block first.
    if (bhi - blo < ahi - alo) {
      push_dump(U'-', true, alo, ahi);
      push_dump(U'+', false, blo, bhi);
    } else {
      push_dump(U'+', false, blo, bhi);
      push_dump(U'-', true, alo, ahi);
    }
  }
  void fancy(const Frame& f);
  void close_pair(std::size_t i, std::size_t j);
  detail::PairSearch& pair_search() {
    if (!pairs) {
      std::span<const std::uint32_t> la, lb;
      if (lines) {
        la = lines->a_ids();
        lb = lines->b_ids();
      }
      pairs = std::make_unique<detail::PairSearch>(a, b, la, lb, charjunk);
    }
    return *pairs;
  }
};

void LineDelta::State::start() {
  started = true;
  if (!compare_mode) return;
  SequenceMatcher<std::u32string>::IsJunk isjunk;
  if (linejunk) isjunk = [this](const std::u32string& line) { return linejunk(line); };
  // The line matcher's index and workspace: a few arrays of ids, hashes and positions.
  constexpr std::uint64_t kMatcherLineBytes = 64;
  if (holdings) holdings->grow(detail::Holdings::kMatcher, kMatcherLineBytes * (a.size() + b.size()));
  lines = std::make_unique<SequenceMatcher<std::u32string>>(std::move(isjunk), a, b);
  lines->get_opcodes();
}

bool LineDelta::State::advance_top() {
  if (!compare_mode) return false;
  const auto& ops = lines->get_opcodes();
  if (op_pos >= ops.size()) return false;
  const Opcode& op = ops[op_pos++];
  if (op.tag == kReplace) {
    stack.push_back({.kind = Kind::Fancy, .alo = op.i1, .ahi = op.i2, .blo = op.j1, .bhi = op.j2});
  } else if (op.tag == kDelete) {
    push_dump(U'-', true, op.i1, op.i2);
  } else if (op.tag == kInsert) {
    push_dump(U'+', false, op.j1, op.j2);
  } else if (op.tag == kEqual) {
    push_dump(U' ', true, op.i1, op.i2);
  } else {
    throw ValueError("unknown tag " + repr(op.tag));
  }
  return true;
}

void LineDelta::State::push_helper(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi,
                                   bool no_close) {
  if (alo < ahi && blo < bhi)
    stack.push_back({.kind = Kind::Fancy, .alo = alo, .ahi = ahi, .blo = blo, .bhi = bhi, .no_close = no_close});
  else if (alo < ahi)
    push_dump(U'-', true, alo, ahi);
  else if (blo < bhi)
    push_dump(U'+', false, blo, bhi);
}

void LineDelta::State::fancy(const Frame& f) {
  // The search reads every line of both ranges (a range past the end of a list only comes from a
  // direct call of the piece).
  if (f.blo < f.bhi && (f.bhi > b.size() || (f.alo < f.ahi && f.ahi > a.size())))
    throw IndexError("list index out of range");
  // A run of identical lines that the line matcher left as junk would otherwise cost a full scan
  // of the block for every line of the run.
  const detail::PairChoice c = f.no_close ? pair_search().first_identical(f.alo, f.ahi, f.blo, f.bhi)
                                          : pair_search().search(f.alo, f.ahi, f.blo, f.bhi);
  if (c.kind == detail::PairChoice::None) {
    // Through the checked frame: a direct call with an empty range ends in its assertion.
    stack.push_back({.kind = Kind::Plain, .alo = f.alo, .ahi = f.ahi, .blo = f.blo, .bhi = f.bhi});
    return;
  }
  // Pushed in reverse: the sub-block before the pair comes out first.
  const bool no_close = c.kind == detail::PairChoice::Same;
  push_helper(c.i + 1, f.ahi, c.j + 1, f.bhi, no_close);
  stack.push_back({.kind = c.kind == detail::PairChoice::Close ? Kind::Close : Kind::Same, .i = c.i, .j = c.j});
  push_helper(f.alo, c.i, f.blo, c.j, no_close);
}

void LineDelta::State::close_pair(std::size_t i, std::size_t j) {
  std::u32string atags, btags;
  for (const Opcode& op : pair_search().char_opcodes(i, j)) {
    const std::size_t la = op.i2 - op.i1, lb = op.j2 - op.j1;
    if (op.tag == kReplace) {
      atags.append(la, U'^');
      btags.append(lb, U'^');
    } else if (op.tag == kDelete) {
      atags.append(la, U'-');
    } else if (op.tag == kInsert) {
      btags.append(lb, U'+');
    } else if (op.tag == kEqual) {
      atags.append(la, U' ');
      btags.append(lb, U' ');
    } else {
      throw ValueError("unknown tag " + repr(op.tag));
    }
  }
  qformat(a[i], b[j], atags, btags, pending);
}

bool LineDelta::State::next(std::u32string& out) {
  if (!started) start();
  for (;;) {
    steps.step();
    if (pending_pos < pending.size()) {
      out = std::move(pending[pending_pos++]);
      if (pending_pos == pending.size()) {
        pending.clear();
        pending_pos = 0;
      }
      return true;
    }
    if (stack.empty()) {
      if (!advance_top()) return false;
      continue;
    }
    Frame& f = stack.back();
    switch (f.kind) {
      case Kind::Dump: {
        if (f.lo < f.hi) {
          const Lines& x = f.from_a ? a : b;
          if (f.lo >= x.size()) throw IndexError("list index out of range");
          const std::u32string& line = x[f.lo++];
          out.clear();
          out.reserve(line.size() + 2);
          out += f.tag;
          out += U' ';
          out += line;
          if (f.lo == f.hi) stack.pop_back();
          return true;
        }
        stack.pop_back();
        break;
      }
      case Kind::Fancy: {
        const Frame copy = f;
        stack.pop_back();
        fancy(copy);
        break;
      }
      case Kind::Plain: {
        const Frame copy = f;
        stack.pop_back();
        if (!(copy.alo < copy.ahi && copy.blo < copy.bhi))
          throw AssertionError("_plain_replace needs two non-empty ranges");
        push_plain(copy.alo, copy.ahi, copy.blo, copy.bhi);
        break;
      }
      case Kind::Close: {
        const std::size_t i = f.i, j = f.j;
        stack.pop_back();
        close_pair(i, j);
        break;
      }
      case Kind::Same: {
        out = U"  " + a[f.i];
        stack.pop_back();
        return true;
      }
      case Kind::QFormat: {
        stack.pop_back();
        qformat(q_aline, q_bline, q_atags, q_btags, pending);
        break;
      }
    }
  }
}

LineDelta::LineDelta(std::unique_ptr<State> state) : state_(std::move(state)) {}
LineDelta::LineDelta(LineDelta&&) noexcept = default;
LineDelta& LineDelta::operator=(LineDelta&&) noexcept = default;
LineDelta::~LineDelta() = default;

bool LineDelta::next(std::u32string& line) {
  if (!state_) return false;
  try {
    if (state_->next(line)) return true;
  } catch (...) {
    state_.reset();
    throw;
  }
  state_.reset();  // release the matchers and caches as soon as the stream ends
  return false;
}

// ---- Differ -------------------------------------------------------------------------------------

Differ::Differ(LineJunk linejunk, CharJunk charjunk)
    : linejunk_(std::move(linejunk)), charjunk_(std::move(charjunk)) {}

LineDelta Differ::compare(const Lines& a, const Lines& b) const {
  auto s = std::make_unique<LineDelta::State>(a, b, linejunk_, charjunk_);
  s->compare_mode = true;
  return LineDelta(std::move(s));
}

LineDelta Differ::_dump(char32_t tag, const Lines& x, std::size_t lo, std::size_t hi) const {
  auto s = std::make_unique<LineDelta::State>(x, x, linejunk_, charjunk_);
  s->push_dump(tag, true, lo, hi);
  return LineDelta(std::move(s));
}

LineDelta Differ::_plain_replace(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b,
                                 std::size_t blo, std::size_t bhi) const {
  auto s = std::make_unique<LineDelta::State>(a, b, linejunk_, charjunk_);
  s->stack.push_back({.kind = LineDelta::State::Kind::Plain, .alo = alo, .ahi = ahi, .blo = blo, .bhi = bhi});
  return LineDelta(std::move(s));
}

LineDelta Differ::_fancy_replace(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b,
                                 std::size_t blo, std::size_t bhi) const {
  auto s = std::make_unique<LineDelta::State>(a, b, linejunk_, charjunk_);
  s->stack.push_back({.kind = LineDelta::State::Kind::Fancy, .alo = alo, .ahi = ahi, .blo = blo, .bhi = bhi});
  return LineDelta(std::move(s));
}

LineDelta Differ::_fancy_helper(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b,
                                std::size_t blo, std::size_t bhi) const {
  auto s = std::make_unique<LineDelta::State>(a, b, linejunk_, charjunk_);
  s->push_helper(alo, ahi, blo, bhi);
  return LineDelta(std::move(s));
}

LineDelta Differ::_qformat(std::u32string_view aline, std::u32string_view bline, std::u32string_view atags,
                           std::u32string_view btags) const {
  static const Lines kNone;
  auto s = std::make_unique<LineDelta::State>(kNone, kNone, linejunk_, charjunk_);
  s->q_aline = aline;
  s->q_bline = bline;
  s->q_atags = atags;
  s->q_btags = btags;
  s->stack.push_back({.kind = LineDelta::State::Kind::QFormat});
  return LineDelta(std::move(s));
}

LineDelta ndiff(const Lines& a, const Lines& b, LineJunk linejunk, CharJunk charjunk) {
  return Differ(std::move(linejunk), std::move(charjunk)).compare(a, b);
}

}  // namespace talmir::textdiff
