#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extract/docext.hpp"
#include "extract/errors.hpp"
#include "tests/support/corpus.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir {
namespace {

namespace fs = std::filesystem;

const fs::path kDocs = test::corpus_path("doc");

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  if (!fs::is_directory(kDocs)) return files;
  for (const auto& e : fs::directory_iterator(kDocs))
    if (e.path().extension() == ".doc") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Text, false, or an ExtractError: anything else (another exception, a crash) is a fault.
std::optional<std::u32string> extract_or_error(std::string_view bytes, bool& failed) {
  failed = false;
  try {
    return docext::doc2text(bytes);
  } catch (const ExtractError&) {
    failed = true;
    return std::nullopt;
  }
}

TEST(DocCorpus, EveryDocumentExtractsOrFailsCleanly) {
  const auto files = corpus();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << kDocs;
  int texts = 0;
  for (const fs::path& p : files) {
    bool failed = false;
    const auto text = extract_or_error(test::file_bytes(p), failed);
    if (text) ++texts;
  }
  EXPECT_GE(texts, static_cast<int>(files.size()) / 2);
}

TEST(DocCorpus, KnownTexts) {
  if (corpus().empty()) GTEST_SKIP() << "no corpus at " << kDocs;
  struct Known {
    const char* file;
    std::vector<std::string> lines;  // lines that must be in the text, in this order
  };
  const std::vector<Known> known = {
      {"poi__hyperlink.doc", {"Before text; Hyperlink text; after text"}},
      {"poi__footnote.doc", {"Test text", "TestFootnote", "TestComment", "TestEndnote"}},
      {"poi__HeaderFooterUnicode.doc", {"GBP - £", "EUR - €", "Molière"}},
      {"poi__ob_is.doc",
       {"МИНИСТЕРСТВО ЭКОНОМИЧЕСКОГО РАЗВИТИЯ И ТОРГОВЛИ РОССИЙСКОЙ ФЕДЕРАЦИИ", "ВЫСШАЯ КОММЕРЧЕСКАЯ ШКОЛА"}},
      // Embeds another Word document: its own streams come first in the directory.
      {"poi__Bug50936_3.doc",
       {"Développement d’un moteur de recherche d’informations sur Internet.", "MULTIMEDIA SOLUTIONS"}},
      // Root entry named after a folder, with 8-bit pieces: their note marks go and their fields
      // give their results, as in 16-bit pieces.
      {"poi__test-fields.doc",
       {"19/11/2010 14:49:00", "Here is a link to an endnote", " Footnote with field: Fridrich Strba", "page 1",
        "Document1"}},
  };
  for (const Known& k : known) {
    if (!fs::exists(kDocs / k.file)) continue;
    const auto text = docext::doc2text(test::file_bytes(kDocs / k.file));
    ASSERT_TRUE(text) << k.file;
    const auto lines = split_lines(*text);
    auto at = lines.begin();
    for (const std::string& want : k.lines) {
      at = std::find(at, lines.end(), utf8_decode(want));
      EXPECT_NE(at, lines.end()) << k.file << ": " << want;
    }
  }
}

TEST(DocCorpus, EncryptedAndOldDocuments) {
  if (corpus().empty()) GTEST_SKIP() << "no corpus at " << kDocs;
  for (const char* f : {"poi__password_password_cryptoapi.doc", "poi__password_tika_binaryrc4.doc"})
    if (fs::exists(kDocs / f)) {
      EXPECT_THROW(docext::doc2text(test::file_bytes(kDocs / f)), EncryptedError) << f;
    }
  // Word 6.0 and Word 95 keep no table stream; their format version tells them apart.
  for (const char* f : {"poi__Word95.doc", "poi__word95err.doc"})
    if (fs::exists(kDocs / f)) {
      EXPECT_THROW(docext::doc2text(test::file_bytes(kDocs / f)), OldFormatError) << f;
    }
}

// Real files cut short or with bytes overwritten: text, false or ExtractError, never anything else.
TEST(DocCorpus, DamagedCopiesFailCleanly) {
  const auto files = corpus();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << kDocs;
  std::uint64_t seed = 88172645463325252ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (const fs::path& p : files) {
    const std::string bytes = test::file_bytes(p);
    if (bytes.size() > 200000) continue;
    for (int round = 0; round < 40; ++round) {
      std::string d = bytes;
      if (round % 4 == 0) {
        d.resize(next() % d.size());
      } else {
        for (int k = 0; k < 1 + round % 7; ++k) d[next() % d.size()] = static_cast<char>(next());
      }
      bool failed = false;
      extract_or_error(d, failed);
    }
  }
}

}  // namespace
}  // namespace talmir
