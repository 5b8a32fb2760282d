// The lazy streams keep a reference to the lists they were made from, so a temporary list would
// dangle by the first pull. Each maker refuses temporaries at compile time and accepts named
// lists; what it takes by value (a stream moved into restore) still accepts temporaries.
//
// In each concept below a list type `L` stands for a temporary (an rvalue of L) and `L&` or
// `const L&` for a named list.
#include <optional>
#include <string>
#include <utility>

#include "compare/differ.hpp"
#include "compare/formats.hpp"
#include "compare/matcher.hpp"
#include "compare/mdiff.hpp"

namespace talmir::textdiff {
namespace {

using Matcher = SequenceMatcher<std::u32string>;

template <class A, class B>
concept MatcherTakes = requires(A&& a, B&& b) {
  Matcher({}, std::forward<A>(a), std::forward<B>(b));
};
template <class A, class B, class... More>
concept NdiffTakes = requires(A&& a, B&& b, More... more) {
  ndiff(std::forward<A>(a), std::forward<B>(b), more...);
};
template <class A, class B>
concept CompareTakes = requires(const Differ& d, A&& a, B&& b) {
  d.compare(std::forward<A>(a), std::forward<B>(b));
};
template <class X>
concept DumpTakes = requires(const Differ& d, X&& x) {
  d._dump(U'-', std::forward<X>(x), 0, 1);
};
template <class A, class B>
concept PiecesTake = requires(const Differ& d, A&& a, B&& b) {
  d._plain_replace(std::forward<A>(a), 0, 1, std::forward<B>(b), 0, 1);
}
|| requires(const Differ& d, A&& a, B&& b) {
  d._fancy_replace(std::forward<A>(a), 0, 1, std::forward<B>(b), 0, 1);
}
|| requires(const Differ& d, A&& a, B&& b) {
  d._fancy_helper(std::forward<A>(a), 0, 1, std::forward<B>(b), 0, 1);
};
template <class A, class B, class... More>
concept UnifiedTakes = requires(A&& a, B&& b, More... more) {
  unified_diff(std::forward<A>(a), std::forward<B>(b), more...);
};
template <class A, class B, class... More>
concept ContextTakes = requires(A&& a, B&& b, More... more) {
  context_diff(std::forward<A>(a), std::forward<B>(b), more...);
};
template <class A, class B, class... More>
concept MdiffTakes = requires(A&& a, B&& b, More... more) {
  _mdiff(std::forward<A>(a), std::forward<B>(b), more...);
};
template <class D>
concept RestoreTakes = requires(D&& d) {
  restore(std::forward<D>(d), Value(1LL));
};

// The matcher, the model the others follow.
static_assert(MatcherTakes<Lines&, const Lines&>);
static_assert(!MatcherTakes<Lines, const Lines&> && !MatcherTakes<Lines&, Lines> && !MatcherTakes<Lines, Lines>);

static_assert(NdiffTakes<Lines&, const Lines&> && NdiffTakes<Lines&, Lines&, LineJunk, CharJunk>);
static_assert(!NdiffTakes<Lines, Lines&> && !NdiffTakes<Lines&, Lines> && !NdiffTakes<Lines, Lines>);
static_assert(!NdiffTakes<Lines, Lines&, LineJunk> && !NdiffTakes<Lines&, const Lines, LineJunk, CharJunk>);

static_assert(CompareTakes<Lines&, const Lines&>);
static_assert(!CompareTakes<Lines, Lines&> && !CompareTakes<Lines&, Lines> && !CompareTakes<Lines, Lines>);

static_assert(DumpTakes<Lines&> && DumpTakes<const Lines&> && !DumpTakes<Lines>);
static_assert(PiecesTake<Lines&, const Lines&>);
static_assert(!PiecesTake<Lines, Lines&> && !PiecesTake<Lines&, Lines> && !PiecesTake<Lines, Lines>);

static_assert(UnifiedTakes<Lines&, const Lines&> && UnifiedTakes<Lines&, Lines&, DiffOptions>);
static_assert(!UnifiedTakes<Lines, Lines&> && !UnifiedTakes<Lines&, Lines> && !UnifiedTakes<Lines, Lines>);
static_assert(!UnifiedTakes<Lines, Lines&, DiffOptions>);

static_assert(ContextTakes<Lines&, const Lines&> && ContextTakes<Lines&, Lines&, DiffOptions>);
static_assert(!ContextTakes<Lines, Lines&> && !ContextTakes<Lines&, Lines> && !ContextTakes<Lines, Lines>);
static_assert(!ContextTakes<Lines&, Lines, DiffOptions>);

using Context = std::optional<std::int64_t>;
static_assert(MdiffTakes<Lines&, const Lines&> && MdiffTakes<Lines&, Lines&, Context, LineJunk, CharJunk>);
static_assert(!MdiffTakes<Lines, Lines&> && !MdiffTakes<Lines&, Lines> && !MdiffTakes<Lines, Lines>);
static_assert(!MdiffTakes<Lines, Lines&, Context> && !MdiffTakes<Lines&, Lines, Context, LineJunk>);

static_assert(RestoreTakes<Lines&> && RestoreTakes<const Lines&> && !RestoreTakes<Lines>);
// A stream is moved in and owned: a temporary one is fine.
static_assert(RestoreTakes<LineDelta> && RestoreTakes<TextStream>);

// The call the lists would dangle in, spelled out: a list made inside the argument list.
template <class Make>
concept NdiffOfMadeList = requires(Make make, const Lines& b) {
  ndiff(make(U"a"), b);
};
static_assert(!NdiffOfMadeList<Lines (*)(std::u32string_view)>);
static_assert(NdiffOfMadeList<const Lines& (*)(std::u32string_view)>);  // a list that lives elsewhere

}  // namespace
}  // namespace talmir::textdiff
