#pragma once
// A watch over the extractions on one thread, installed for their length by whoever runs them
// (ExtractWatch::Scope), as the comparison engine's Interrupt is installed for a comparison: the
// readers tell it how much memory they hold for the document as it grows (its text, and a part's
// bytes while the part is read), and check with it every few thousand elements of a part. A caller
// can so charge the memory to a budget while the text is made, keep a time limit, notice a client
// that has gone, or let another job have the processor.
// With nothing installed each costs a test of a thread-local pointer.

#include <cstdint>
#include <exception>

namespace talmir {

class ExtractWatch {
 public:
  // What a watch throws to stop an extraction (and nothing else does): every reader passes it on,
  // even from the optional parts whose other failures only drop the part. The watch keeps the
  // reason itself.
  class Stop : public std::exception {
   public:
    const char* what() const noexcept override { return "extraction stopped"; }
  };

  virtual ~ExtractWatch() = default;
  // Asked every few thousand elements of an XML part. May throw Stop.
  virtual void check() {}
  // What the readers hold for the document changed by `bytes`: its text (4 bytes a code point),
  // told as it grows, by a mebibyte or more at a time, and before a text that is being copied out
  // is copied; a part's inflated bytes, before they are inflated; and a negative figure as either
  // is let go. May throw Stop when `bytes` is positive, never else.
  virtual void holding_changed(std::int64_t bytes) { (void)bytes; }

  // Installs a watch on the current thread for the scope's life (the previous one is put back at
  // its end). The watch must outlive the scope.
  class Scope {
   public:
    explicit Scope(ExtractWatch& watch);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ExtractWatch* previous_;
  };
};

// The installed watch's check and growth; nothing when none is installed.
void extract_check();
void extract_holding_changed(std::int64_t bytes);

// What the readers let a text grow by before they tell it: a mebibyte.
inline constexpr std::int64_t HOLDING_STEP = std::int64_t{1} << 20;

}  // namespace talmir
