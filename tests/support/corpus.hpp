#pragma once
// The real documents beside the checkout (TALMIR_CORPUS, one folder per kind); tests that need them
// skip where they are absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.hpp"

namespace talmir::test {

inline std::filesystem::path corpus_path(const std::string& rel) {
  return std::filesystem::path(TALMIR_CORPUS) / rel;
}

// A fixture over one folder of the corpus ("docx", "odt", ...): skips when the folder is missing.
class CorpusFolder : public ::testing::Test {
 protected:
  explicit CorpusFolder(std::string kind) : kind_(std::move(kind)) {}
  std::filesystem::path dir() const { return corpus_path(kind_); }
  static std::string read(const std::filesystem::path& p) { return file_bytes(p); }
  void SetUp() override {
    if (!std::filesystem::is_directory(dir())) GTEST_SKIP() << "no corpus at " << dir();
  }

 private:
  std::string kind_;
};

}  // namespace talmir::test
