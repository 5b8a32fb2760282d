#pragma once
// What the package readers (.docx, .odt) share: a member parsed straight out of the archive, and
// the guard around the parts a document may lack or carry damaged. Internal to extract/.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "extract/errors.hpp"
#include "extract/limits.hpp"
#include "extract/xmlstream.hpp"
#include "extract/zipread.hpp"

namespace talmir::parts {

// Inflates a member straight into the parser's buffer and reads it with the handler.
void parse_member(const zipread::Archive& archive, std::string_view name,
                  const xmlstream::Vocabulary& vocabulary, xmlstream::Handler& handler,
                  const ExtractLimits& limits);

// What a reading of first_texts found of one name.
struct FirstText {
  bool found = false;
  std::string text;  // character data before the element's first child
};

// For each name of the vocabulary, the first element of that name below the root of the document
// xml: among the root's children only (children_only), else at any depth.
std::vector<FirstText> first_texts(std::string_view xml, const xmlstream::Vocabulary& vocabulary,
                                   bool children_only, const ExtractLimits& limits);

// Runs an optional step; a limit (or memory) failure is the whole document's failure and goes on,
// anything else abandons just this step.
template <class F>
bool guarded(F&& f) {
  try {
    f();
    return true;
  } catch (const LimitError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

}  // namespace talmir::parts
