/*
 * Keeps one watch pointer per thread. Scope installs it and restores the previous one in nested
 * order, and the free functions forward to whichever is installed.
 */
#include "extract/watch.hpp"

namespace talmir {
namespace {

thread_local ExtractWatch* installed = nullptr;

}  // namespace

ExtractWatch::Scope::Scope(ExtractWatch& watch) : previous_(installed) { installed = &watch; }

ExtractWatch::Scope::~Scope() { installed = previous_; }

void extract_check() {
  if (ExtractWatch* w = installed) w->check();
}

void extract_holding_changed(std::int64_t bytes) {
  if (ExtractWatch* w = installed) w->holding_changed(bytes);
}

}  // namespace talmir
