// Upload file names: the sanitiser, the accepted-extension test and the ZIP member names.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/utf8.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

TEST(SecureFilename, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Отчёт (2).docx", "Отчёт_2.docx"},
      {"Мой файл.docx", "Мой_файл.docx"},
      {"C:\\Users\\Документы\\Договор №5.docx", "C_Users_Документы_Договор_No5.docx"},
      {"../../etc/passwd", "etc_passwd"},
      {"con.docx", "_con.docx"},
      {"Com1.Doc", "_Com1.Doc"},
      {"com5.docx", "com5.docx"},
      {"nul", "_nul"},
      {"  my   file .docx ", "my_file_.docx"},
      {"_.hidden_.", "hidden"},
      {"résumé.doc", "resume.doc"},
      {"Über.docx", "Uber.docx"},
      {"文件名", ""},
      {"文件名.docx", "docx"},
      {"...", ""},
      {"", ""},
      // Beyond the table: the rest of the rules.
      {"prn.tar.gz", "_prn.tar.gz"},
      {"console.docx", "console.docx"},
      {"LPT3", "_LPT3"},
      {"LPT4.doc", "LPT4.doc"},
      {"ёлка Ёж.odt", "ёлка_Ёж.odt"},
      {"Йод й.doc", "Йод_й.doc"},
      // й and ё sent decomposed come back whole; other letters with marks lose them, the Cyrillic
      // ones too, and a mark that does not belong to й or ё is dropped alone.
      {"Пе\u0308тр и\u0306 И\u0306.doc", "Пётр_й_Й.doc"},
      {"\u04e3\u04e2\u0450\u045d.doc", "иИеи.doc"},
      {"и\u0308е\u0306\u0306.doc", "ие.doc"},
      {"\u0306й.doc", "й.doc"},
      {"ﬁle².docx", "file2.docx"},
      {"ＡＢＣ１.docx", "ABC1.docx"},
      {"½.doc", "12.doc"},
      {"a\tb\nc\rd\x1f"
       "e\u3000f\u00a0g.doc",
       "a_b_c_d_e_f_g.doc"},
      {"a/\\b.doc", "a_b.doc"},
      {"a-b_c.d.doc", "a-b_c.d.doc"},
      {"<script>alert(1)</script>.doc", "scriptalert1_script.doc"},
      {"\"quoted\";name*=x.doc", "quotednamex.doc"},
      {". con.doc", "_con.doc"},
      {"Cоn.doc", "Cоn.doc"},  // a Cyrillic о: no device name
      {"αβγ.doc", "doc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secure_filename(std::string_view(c.in)), c.out) << c.in;
  }
}

TEST(SecureFilename, IllFormedUtf8IsDropped) {
  EXPECT_EQ(secure_filename(std::string_view("a\xff\xc0\x80"
                                             "b.doc")),
            "ab.doc");
  EXPECT_EQ(secure_filename(std::u32string_view(U"a\xD800"
                                                U"b.doc")),
            U"ab.doc");
  EXPECT_EQ(secure_filename(std::string_view("a\0b.doc", 7)), "ab.doc");
}

TEST(AllowedFile, Table) {
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"a.doc", true},   {"a.docx", true},      {"a.odt", true},    {"report.DOCX", true},
      {".odt", true},    {"a.b.Odt", true},     {"report.", false}, {"docx", false},
      {"a.txt", false},  {"a.docx.pdf", false}, {"a.docm", false},  {"a.do", false},
      {"a. doc", false}, {"", false},           {"a.ОDT", false},  // Cyrillic О
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_file(std::string_view(c.name)), c.allowed) << c.name;
}

// Member names are cut to 255 bytes of UTF-8 at character boundaries, " vs " and ".html" kept:
// a name within half the room stays whole, two long names get half each.
TEST(MemberName, SharesTheRoomBetweenTheNames) {
  auto repeat = [](std::string_view unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  struct Case {
    std::string original, compared;
    std::size_t original_kept, compared_kept;  // bytes
  } cases[] = {
      {"a.docx", "b.docx", 6, 6},
      {std::string(100, 'o'), std::string(146, 'c'), 100, 146},  // exactly 255 in all
      {std::string(100, 'o'), std::string(147, 'c'), 100, 146},
      {"a.docx", std::string(70000, 'c'), 6, 240},
      {std::string(70000, 'o'), "b.docx", 240, 6},
      {std::string(123, 'o'), std::string(500, 'c'), 123, 123},
      {std::string(124, 'o'), std::string(500, 'c'), 123, 123},
      {std::string(500, 'o'), std::string(500, 'c'), 123, 123},
      // Two-byte letters: a cut never splits one, so an odd room loses a byte.
      {repeat("ж", 300), repeat("ё", 300), 122, 122},
      {"a.docx", repeat("й", 35000), 6, 240},
      {"ab.docx", repeat("й", 35000), 7, 238},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.original.size()) + " + " + std::to_string(c.compared.size()));
    const std::string name = member_name(c.original, c.compared);
    EXPECT_LE(name.size(), MAX_MEMBER_NAME_BYTES);
    EXPECT_TRUE(utf8_decode_strict(name).has_value());
    EXPECT_EQ(name,
              c.original.substr(0, c.original_kept) + " vs " + c.compared.substr(0, c.compared_kept) + ".html");
  }
}

}  // namespace
}  // namespace talmir::wsgitest
