#pragma once
#include <stdexcept>

namespace talmir {

// A document that cannot be read as what its name says it is. The request ends with the
// standard error answer.
struct ExtractError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A document that exceeds a safety limit (inflated size, member count, nesting). Never swallowed
// by the guards around optional parts: dropping a part silently would report a false comparison.
struct LimitError : ExtractError {
  using ExtractError::ExtractError;
};

}  // namespace talmir
