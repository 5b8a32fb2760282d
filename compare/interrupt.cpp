/*
 * Keeps one Interrupt pointer per thread: a Scope swaps itself in and puts the previous one back
 * on exit, so scopes nest; the free functions forward to it when set.
 */
#include "compare/interrupt.hpp"

namespace talmir::textdiff {
namespace {

thread_local Interrupt* installed = nullptr;

}  // namespace

Interrupt::Scope::Scope(Interrupt& interrupt) : previous_(installed) { installed = &interrupt; }

Interrupt::Scope::~Scope() { installed = previous_; }

void interrupt_check() {
  if (Interrupt* i = installed) i->check();
}

void interrupt_rows(std::size_t made) {
  if (Interrupt* i = installed) i->rows(made);
}

void interrupt_holding(std::uint64_t bytes) {
  if (Interrupt* i = installed) i->holding(bytes);
}

}  // namespace talmir::textdiff
