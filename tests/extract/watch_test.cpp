// The watch over an extraction (extract/watch.hpp): what the readers tell it of their text, how
// often they check with it, and a stop from it ending the whole extraction, from a body or from an
// optional part alike.
#include "extract/watch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extract/docxext.hpp"
#include "tests/support/zip_builder.hpp"

namespace talmir {
namespace {

using test::ZipBuilder;

// Records what it is told; throws Stop at the check numbered `stop_at` (0: never).
class Recorder : public ExtractWatch {
 public:
  explicit Recorder(std::uint64_t stop_at = 0) : stop_at_(stop_at) {}
  void check() override {
    if (++checks == stop_at_) throw Stop();
  }
  void holding_changed(std::int64_t bytes) override {
    told.push_back(bytes);
    held += bytes;
    most = std::max(most, held);
  }
  std::uint64_t checks = 0;
  std::vector<std::int64_t> told;
  std::int64_t held = 0, most = 0;

 private:
  std::uint64_t stop_at_;
};

constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A .docx whose body (and, if asked, first header) holds `paragraphs` paragraphs of `text`.
std::string docx(int paragraphs, const std::string& text, bool header = false) {
  std::string body;
  for (int i = 0; i < paragraphs; ++i) body += "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  const auto part = [&](const char* root) {
    return std::string("<?xml version='1.0'?><") + root + " xmlns:w='" + kW + "'><w:body>" + body +
           "</w:body></" + root + ">";
  };
  ZipBuilder b;
  b.add("word/document.xml", part("w:document"));
  if (header) b.add("word/header1.xml", part("w:hdr"));
  return b.bytes();
}

TEST(ExtractWatch, ReadersTellTheirTextAsItGrowsAndLetItGo) {
  // 20,000 paragraphs of 100 characters: 8 MB of text as it is read, as much again copied out.
  const std::string bytes = docx(20'000, std::string(100, 'x'));
  Recorder watch;
  std::u32string text;
  {
    const ExtractWatch::Scope scope(watch);
    text = docxext::get_docx_text(bytes);
  }
  const std::int64_t text_bytes = 4 * static_cast<std::int64_t>(text.size());
  // Told in steps while the text was read (the last part of a step may go untold), then the copy
  // handed back, before it was made: for a moment both.
  EXPECT_GE(watch.told.size(), 8u);
  EXPECT_GE(watch.most, 2 * text_bytes - HOLDING_STEP);
  // What is let go is told too: what stays is the copy handed back (less the few code points a
  // string keeps inside itself).
  EXPECT_NEAR(static_cast<double>(watch.held), static_cast<double>(text_bytes), 64);
  // Checked every few thousand elements (three a paragraph).
  EXPECT_GE(watch.checks, 3u * 20'000 / 4096);
  // Nothing installed: the same text.
  EXPECT_EQ(docxext::get_docx_text(bytes), text);
}

TEST(ExtractWatch, AStopEndsTheWholeExtraction) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u32string (*extract)(const std::string&);
  } cases[] = {
      {"a .docx body", docx(5'000, "x"), [](const std::string& b) { return docxext::get_docx_text(b); }},
      // An optional part whose other failures only drop the part.
      {"a .docx header", docx(5'000, "x", true), [](const std::string& b) { return docxext::get_docx_text(b); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder count;
    {
      const ExtractWatch::Scope scope(count);
      c.extract(c.bytes);
    }
    ASSERT_GE(count.checks, 1u);
    // Stopped at its last check: in the header where there is one.
    Recorder stop(count.checks);
    const ExtractWatch::Scope scope(stop);
    EXPECT_THROW(c.extract(c.bytes), ExtractWatch::Stop);
    EXPECT_EQ(stop.checks, count.checks);
  }
}

// A stop from the text's growth ends it too (the growth it refused never happened), and the text
// read so far is let go and told so.
TEST(ExtractWatch, AStopWhenTheTextGrows) {
  class Refuser : public Recorder {
   public:
    void holding_changed(std::int64_t bytes) override {
      if (bytes > 0 && held + bytes > 3 * HOLDING_STEP) throw Stop();
      Recorder::holding_changed(bytes);
    }
  };
  const std::string bytes = docx(20'000, std::string(100, 'x'));
  Refuser watch;
  {
    const ExtractWatch::Scope scope(watch);
    EXPECT_THROW(docxext::get_docx_text(bytes), ExtractWatch::Stop);
  }
  EXPECT_EQ(watch.held, 0);
}

}  // namespace
}  // namespace talmir
