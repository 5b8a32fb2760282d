#pragma once
#include <stdexcept>

namespace talmir {

// A document that cannot be read as what its name says it is. The request ends with the
// standard error answer. The subclasses below name the causes a user can act on; everything
// else is damage (or a file that is not a document of its kind at all).
struct ExtractError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A document that exceeds a safety limit (inflated size, member count, nesting). Never swallowed
// by the guards around optional parts: dropping a part silently would report a false comparison.
struct LimitError : ExtractError {
  using ExtractError::ExtractError;
};

// A document whose text is stored encrypted: without the password it is ciphertext.
struct EncryptedError : ExtractError {
  using ExtractError::ExtractError;
};

// A document in an older format of its program than the extractor reads (Word 6.0 and Word 95
// files named .doc).
struct OldFormatError : ExtractError {
  using ExtractError::ExtractError;
};

}  // namespace talmir
