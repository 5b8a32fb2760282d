#include "compare/differ.hpp"

#include <stdexcept>

namespace talmir::textdiff {

struct LineDelta::State {};
LineDelta::LineDelta(std::unique_ptr<State> state) : state_(std::move(state)) {}
LineDelta::LineDelta(LineDelta&&) noexcept = default;
LineDelta& LineDelta::operator=(LineDelta&&) noexcept = default;
LineDelta::~LineDelta() = default;
bool LineDelta::next(std::u32string&) { throw std::logic_error("not built yet"); }

bool IS_CHARACTER_JUNK(char32_t ch, std::u32string_view ws) { return ws.find(ch) != ws.npos; }
bool IS_LINE_JUNK(std::u32string_view) { throw std::logic_error("not built yet"); }

Differ::Differ(LineJunk linejunk, CharJunk charjunk)
    : linejunk_(std::move(linejunk)), charjunk_(std::move(charjunk)) {}
LineDelta Differ::compare(const Lines&, const Lines&) const { throw std::logic_error("not built yet"); }

LineDelta ndiff(const Lines& a, const Lines& b, LineJunk linejunk, CharJunk charjunk) {
  return Differ(std::move(linejunk), std::move(charjunk)).compare(a, b);
}

}  // namespace talmir::textdiff
