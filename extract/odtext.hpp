#pragma once
// Text of an OpenDocument text package (.odt).
#include <string>
#include <string_view>

namespace talmir::odtext {

class OdfReader {
 public:
  // Opens the package held in memory (the bytes must outlive the reader).
  explicit OdfReader(std::string_view package);
  void showManifest();
  // The Document text: properties block, then the body. Throws when content.xml or its office
  // body is missing or damaged.
  std::u32string getContents();

 private:
  std::string_view package_;
};

}  // namespace talmir::odtext
