// Form bodies as browsers and hostile clients send them.
#include <gtest/gtest.h>

#include "web/detail/multipart.hpp"

namespace talmir::wsgitest {
namespace {

// The boundary for every body below, so each delimiter line in these bodies begins "--XyZ".
constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// Flattens a parse result into one string to compare: the status word, then each file part as
// [name|filename|content]. Any status other than Ok or Malformed prints "too many". Plain fields
// never reach files, so a form of fields only reads "ok".
std::string describe(const FormParse& f) {
  std::string out = f.status == FormParse::Ok          ? "ok"
                    : f.status == FormParse::Malformed ? "malformed"
                                                       : "too many";
  // The content is copied into a std::string here so that it can be appended.
  for (const auto& p : f.files) out += " [" + p.name + "|" + p.filename + "|" + std::string(p.content) + "]";
  return out;
}

TEST(Multipart, Bodies) {
  struct Case {
    const char* what;
    std::string body;
    const char* parsed;
  } cases[] = {
      {"two files",
       "--XyZ\r\nContent-Disposition: form-data; name=\"original\"; filename=\"a.doc\"\r\n"
       "Content-Type: application/msword\r\n\r\nA\r\nB\r\n--XyZ\r\n"
       "Content-Disposition: form-data; name=\"compare\"; filename=\"b.doc\"\r\n\r\n\r\n--XyZ--\r\n",
       "ok [original|a.doc|A\r\nB] [compare|b.doc|]"},
      {"preamble, epilogue, padding, odd case",
       "ignored\r\n--XyZ  \r\ncontent-disposition:Form-Data;NAME=original ; FileName=\"x y.doc\"\r\n\r\n"
       "--XyZ-\r\n--XyZ--junk",
       "ok [original|x y.doc|--XyZ-]"},
      {"plain fields are not files",
       "--XyZ\r\nContent-Disposition: form-data; name=\"original\"\r\n\r\ntext\r\n--XyZ--", "ok"},
      {"an empty file input",
       "--XyZ\r\nContent-Disposition: form-data; name=\"compare\"; filename=\"\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n\r\n--XyZ--\r\n",
       "ok [compare||]"},
      {"Windows paths and escaped quotes kept as sent",
       "--XyZ\r\nContent-Disposition: form-data; name=\"compare\"; filename=\"C:\\dir\\%22q%22;.doc\"\r\n\r\n"
       "x\r\n--XyZ--",
       "ok [compare|C:\\dir\\%22q%22;.doc|x]"},
      {"no part headers at all", "--XyZ\r\n\r\nx\r\n--XyZ--", "ok"},
      {"empty form", "--XyZ--\r\n", "ok"},
      {"no closing delimiter", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"; filename=\"a\"\r\n\r\nx",
       "malformed"},
      {"headers never end", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"", "malformed"},
      {"no delimiter", "hello", "malformed"},
      {"empty body", "", "malformed"},
      {"garbage after a delimiter", "--XyZx\r\n\r\n\r\n--XyZ--", "malformed"},
  };
  // Each body is parsed with a limit of 10 parts, which is above every case's part count. A part's
  // content runs from its blank header line to the CRLF before the next delimiter, so "A\r\nB"
  // keeps its inner CRLF, and the second file's empty line gives "".
  for (const auto& c : cases) EXPECT_EQ(describe(parse_form(kType, c.body, 10)), c.parsed) << c.what;
}

TEST(Multipart, OtherMediaTypesHaveNoParts) {
  // Each type here is either not multipart/form-data or has no usable boundary. The same
  // well-formed body then yields Ok with no files rather than Malformed.
  for (const char* type : {"", "text/plain", "multipart/mixed; boundary=XyZ", "multipart/form-data",
                           "multipart/form-data; boundary=", "application/x-www-form-urlencoded"}) {
    const FormParse f = parse_form(
        type, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"; filename=\"b\"\r\n\r\nx\r\n--XyZ--", 10);
    EXPECT_EQ(f.status, FormParse::Ok) << type;
    EXPECT_TRUE(f.files.empty()) << type;
  }
  // The media type matches in any letter case, other parameters are skipped, and a quoted boundary
  // is unquoted with its ';' kept.
  EXPECT_EQ(form_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a;b\""), "a;b");
}

// The parts are the body's own bytes: an upload is held once, not copied part by part.
TEST(Multipart, PartsViewTheBody) {
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"original\"; filename=\"a.doc\"\r\n\r\n" +
      std::string(100'000, 'a') +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"compare\"; filename=\"b.doc\"\r\n\r\n" +
      std::string(100'000, 'b') + "\r\n--XyZ--";
  const FormParse f = parse_form(kType, body, 10);
  ASSERT_EQ(f.files.size(), 2u);
  for (const auto& p : f.files) {
    EXPECT_EQ(p.content.size(), 100'000u);
    // Both bounds check that the content points inside body, so each part is a view of the body's
    // bytes.
    EXPECT_GE(p.content.data(), body.data());
    EXPECT_LE(p.content.data() + p.content.size(), body.data() + body.size());
  }
  // The second file begins exactly at the first run of 'b's in the body.
  EXPECT_EQ(f.files[1].content.data(), body.data() + body.find(std::string(100, 'b')));
}

// There are four plain-field parts, so fields count toward the limit as well as files. A limit
// equal to the count passes, while one less gives TooManyParts.
TEST(Multipart, PartLimit) {
  std::string body;
  for (int i = 0; i < 4; ++i) body += "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n";
  body += "--XyZ--";
  EXPECT_EQ(parse_form(kType, body, 4).status, FormParse::Ok);
  EXPECT_EQ(parse_form(kType, body, 3).status, FormParse::TooManyParts);
}

}  // namespace
}  // namespace talmir::wsgitest
