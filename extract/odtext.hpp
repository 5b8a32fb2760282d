#pragma once
// Text of an OpenDocument text package (.odt).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extract/docxext.hpp"
#include "extract/limits.hpp"
// Not part of the interface: the ZIP reader the reader holds and whose member list it shows. Named
// relative to this file, as users have no path to extract/detail/.
#include "detail/zipread.hpp"

namespace talmir::odtext {

using Properties = docxext::Properties;

// The seven properties of meta.xml (its bytes), each taken from the first element with the
// property's namespace and name anywhere below the root. Throws XmlError on XML that is not
// well-formed, ExtractError when an element is missing, LimitError past a limit.
Properties get_odt_core(std::string_view xml, const ExtractLimits& limits = {});

class OdfReader {
 public:
  // Opens the package held in memory (the bytes must outlive the reader). Throws ExtractError when
  // they are not a ZIP archive, LimitError when it lists too many members.
  explicit OdfReader(std::string_view package, const ExtractLimits& limits = {});
  // Goes over the members' names and sizes; changes nothing.
  void showManifest();
  // The Document text: properties block (when meta.xml is complete), then the body, read in one
  // pass: a paragraph marker at the start of every paragraph and heading, the text of paragraphs,
  // headings and spans, the text of every other element of the text namespace that lies inside a
  // paragraph or heading at any depth (hyperlinks, fields, references), one space per space
  // element, and the tail of every element; every run of paragraph markers becomes one line feed.
  // Nesting depth costs no stack. Throws when
  // content.xml or its office body is missing or damaged, LimitError past a limit.
  std::u32string getContents();

  std::string_view filename;  // the package as given
  const std::vector<zipread::Entry>& filelist() const { return m_odf->entries(); }

 private:
  ExtractLimits limits_;
  std::unique_ptr<zipread::Archive> m_odf;
};

}  // namespace talmir::odtext
