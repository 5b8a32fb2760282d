#pragma once
// A cooperative stop for long comparisons. Whoever runs a comparison may install an Interrupt on
// its thread for that time (Interrupt::Scope); the engine's long loops (the matcher's search, the
// differ's work loop, the pair search, the report's row loop) then call it every few thousand
// steps, and it ends the comparison by throwing Interrupted, which unwinds through the engine like
// any of its errors. With nothing installed a check costs one counter step in the loop and, every
// few thousand steps, one test of a thread-local pointer.

#include <cstddef>

#include "compare/errors.hpp"

namespace talmir::textdiff {

// The comparison was stopped by its Interrupt; what() says why.
class Interrupted : public Error {
 public:
  using Error::Error;
};

class Interrupt {
 public:
  virtual ~Interrupt() = default;
  // Asked every few thousand steps of a long loop; throws Interrupted to stop the comparison.
  virtual void check() = 0;
  // Asked every few hundred rows of a report with the number of rows made so far; throws
  // Interrupted to stop. By default only the ordinary check.
  virtual void rows(std::size_t made) {
    (void)made;
    check();
  }

  // Installs an Interrupt on the current thread for the scope's life (the previous one is put back
  // at its end). The Interrupt must outlive the scope.
  class Scope {
   public:
    explicit Scope(Interrupt& interrupt);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Interrupt* previous_;
  };
};

// The installed Interrupt's check and row count; nothing when none is installed.
void interrupt_check();
void interrupt_rows(std::size_t made);

}  // namespace talmir::textdiff
