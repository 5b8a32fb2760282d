#pragma once
#include <stdexcept>

namespace talmir::textdiff {

// The kinds of failure the engine reports; `what()` carries the exact message. Every throw in
// compare/ comes from this family, so a caller tells an engine failure from any other by `Error`.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ValueError : public Error {  // an argument with an invalid value, or a malformed opcode or delta
 public:
  using Error::Error;
};
class TypeError : public Error {  // a value of the wrong kind
 public:
  using Error::Error;
};
class IndexError : public Error {  // a position beyond the end of a sequence
 public:
  using Error::Error;
};
class AssertionError : public Error {  // a broken internal precondition
 public:
  using Error::Error;
};

}  // namespace talmir::textdiff
