// Hand-made attack files sent through the real server over 127.0.0.1. Each must get a clean answer
// (a report, the reason it cannot be read or the server's own refusal) within a generous deadline and
// with bounded memory, while another client's ordinary comparison is answered meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "extract/detail/zipread.hpp"
#include "extract/docxext.hpp"
#include "extract/errors.hpp"
#include "extract/odtext.hpp"
#include "tests/support/cfb_builder.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/zip_builder.hpp"
#include "tests/web/test_support.hpp"
#include "web/serve.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

using test::Running;
using ::testing::HasSubstr;
using webtest::Answer;
using webtest::multipart_request;

constexpr double kDeadlineSeconds = 60;  // generous: sanitizer builds on a busy machine
constexpr long kMemoryCeilingMiB = 2048;

// ---- documents ---------------------------------------------------------------------------------

constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

std::string document_xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + std::string(kWordNs) +
         "\"><w:body>" + body + "</w:body></w:document>";
}

std::string paragraphs(std::initializer_list<const char*> lines) {
  std::string body;
  for (const char* l : lines) body += std::string("<w:p><w:r><w:t>") + l + "</w:t></w:r></w:p>";
  return body;
}

std::string docx(const std::string& body) {
  return test::ZipBuilder().add("word/document.xml", document_xml(body)).bytes();
}

// ---- the server and its ordinary clients -------------------------------------------------------

// The attacks run against the real application.
struct Serving : Running {
  explicit Serving(const ServerSettings& settings = {}) : Running(app(), settings) {}
};

const std::string& ordinary_request() {
  static const std::string request = multipart_request(
      {{"original", "письмо.docx", docx(paragraphs({"Первая строка", "Вторая строка", "Третья строка"}))},
       {"compare", "письмо2.docx", docx(paragraphs({"Первая строка", "Вторая изменённая", "Третья строка"}))}});
  return request;
}

struct Outcome {
  Answer answer;
  double seconds = 0;
  int served_meanwhile = 0;  // ordinary comparisons answered before the attack was
};

// Bodies can be large: a failed check should not print them.
bool contains(const std::string& body, std::string_view text) { return body.find(text) != std::string::npos; }

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Called by an attack once, in the middle of its request: returns when an ordinary comparison has
// been answered meanwhile, so that every attack is in flight while another client is served.
using Hold = std::function<void()>;

// Runs the attack on its own thread and, until it is answered, ordinary comparisons from this one;
// every comparison must come back as its report page.
Outcome while_serving_others(int port, const char* what, const std::function<Answer(const Hold&)>& attack) {
  Outcome out;
  std::atomic<bool> done{false};
  std::promise<void> reached, released;
  std::thread attacker([&] {
    const auto start = std::chrono::steady_clock::now();
    bool held = false;
    out.answer = attack([&] {
      if (held) return;
      held = true;
      reached.set_value();
      released.get_future().wait_for(std::chrono::seconds(60));
    });
    out.seconds = since(start);
    if (!held) reached.set_value();
    done = true;
  });
  const bool was_held = reached.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  int served = 0;
  for (int i = 0; i < 500 && (i == 0 || !done); ++i) {
    const Answer a = webtest::exchange(port, ordinary_request());
    EXPECT_EQ(a.status, 200) << what;
    EXPECT_TRUE(contains(a.body, "изменённая")) << what;
    if (!done) ++served;
    if (i == 0) released.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  attacker.join();
  out.served_meanwhile = served;
  std::printf("[ attack   ] %s: %d in %.2f s, %d other comparisons answered meanwhile, peak RSS %ld MiB\n", what,
              out.answer.status, out.seconds, served, peak_rss_mib());
  EXPECT_TRUE(was_held) << what;
  EXPECT_GE(served, 1) << what;
  EXPECT_LT(out.seconds, kDeadlineSeconds) << what;
  EXPECT_LT(peak_rss_mib(), kMemoryCeilingMiB) << what;
  return out;
}

// Sends the request on a new connection, holding back its last byte until hold() returns.
Answer send_held(int port, const std::string& request, const Hold& hold) {
  const int fd = test::connect_to(port);
  if (fd < 0) return Answer{};
  test::send_all(fd, std::string_view(request).substr(0, request.size() - 1));
  hold();
  test::send_all(fd, std::string_view(request).substr(request.size() - 1));
  const std::string raw = test::read_all(fd);
  ::close(fd);
  return webtest::parse(raw, false);
}

Outcome attack_with(int port, const char* what, const std::string& request) {
  return while_serving_others(port, what, [&](const Hold& hold) { return send_held(port, request, hold); });
}

std::string upload(const std::string& compared_name, const std::string& compared) {
  return multipart_request({{"original", "original.docx", docx(paragraphs({"Исходный текст"}))},
                            {"compare", compared_name, compared}});
}

// A document past a safety limit is refused like any unreadable upload: status 200 and the reason.
void expect_too_large(const Answer& a, const std::string& name, const char* what) {
  EXPECT_EQ(a.status, 200) << what;
  EXPECT_EQ(a.body, "Не удалось прочитать файл «" + name + "»: он слишком большой или слишком глубоко вложенный")
      << what;
}

void expect_damaged(const Answer& a, const std::string& name, const char* what) {
  EXPECT_EQ(a.status, 200) << what;
  EXPECT_EQ(a.body, "Не удалось прочитать файл «" + name + "»: он повреждён или не является документом .doc")
      << what;
}

// ---- ZIP bombs ---------------------------------------------------------------------------------

// Raw DEFLATE of the bytes, ended by a sync flush: byte-aligned, not final, and every
// back-reference inside the bytes themselves, so the result can be repeated and concatenated.
std::string deflate_block(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (rc != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate");
  return out;
}

// An empty final block with fixed codes: three header bits and the seven-bit end code.
constexpr std::string_view kFinalBlock{"\x03\x00", 2};

struct Deflated {
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // inflated
};

// `head`, then `count` times `chunk` bytes of `fill`: the chunk is compressed once and its block
// repeated, the CRC of the whole combined from the chunk's.
Deflated repeated(std::string_view head, char fill, std::size_t chunk, std::uint64_t count) {
  const std::string piece(chunk, fill);
  const std::string block = deflate_block(piece);
  Deflated d;
  d.data = deflate_block(head);
  d.data.reserve(d.data.size() + block.size() * count + kFinalBlock.size());
  for (std::uint64_t i = 0; i < count; ++i) d.data += block;
  d.data += kFinalBlock;
  const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(chunk));
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
  for (std::uint64_t i = 0; i < count; ++i) crc = crc32_combine(crc, piece_crc, static_cast<z_off_t>(chunk));
  d.crc = static_cast<std::uint32_t>(crc);
  d.size = head.size() + chunk * count;
  return d;
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A one-member archive whose local and central headers both state `stated_size` as the inflated
// size (ZIP64 fields when it does not fit in 32 bits), whatever the data really inflates to.
std::string zip_with_stated_size(const std::string& name, const Deflated& d, std::uint64_t stated_size) {
  const bool zip64 = stated_size >= 0xFFFFFFFFull;
  const std::uint64_t csize = d.data.size();
  std::string local_extra, central_extra;
  if (zip64) {
    put_le(local_extra, 0x0001, 2);
    put_le(local_extra, 16, 2);
    put_le(local_extra, stated_size, 8);
    put_le(local_extra, csize, 8);
    put_le(central_extra, 0x0001, 2);
    put_le(central_extra, 8, 2);
    put_le(central_extra, stated_size, 8);
  }
  auto common = [&](std::string& out, bool local) {
    put_le(out, zip64 ? 45 : 20, 2);  // version needed
    put_le(out, 0, 2);                // flags
    put_le(out, 8, 2);                // deflate
    put_le(out, 0, 2);                // time
    put_le(out, 0x21, 2);             // 1980-01-01
    put_le(out, d.crc, 4);
    put_le(out, zip64 && local ? 0xFFFFFFFFu : csize, 4);
    put_le(out, zip64 ? 0xFFFFFFFFu : stated_size, 4);
    put_le(out, name.size(), 2);
    put_le(out, (local ? local_extra : central_extra).size(), 2);
  };
  std::string out;
  put_le(out, 0x04034b50, 4);
  common(out, true);
  out += name + local_extra + d.data;
  const std::uint64_t central_at = out.size();
  put_le(out, 0x02014b50, 4);
  put_le(out, 45, 2);  // made by
  common(out, false);
  put_le(out, 0, 2);  // comment
  put_le(out, 0, 2);  // disk
  put_le(out, 0, 2);  // internal attributes
  put_le(out, 0, 4);  // external attributes
  put_le(out, 0, 4);  // local header at 0
  out += name + central_extra;
  const std::uint64_t central_size = out.size() - central_at;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, central_size, 4);
  put_le(out, central_at, 4);
  put_le(out, 0, 2);
  return out;
}

const std::string kBombHead =
    "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + std::string(kWordNs) + "\"><w:body><w:p><w:r><w:t>";

TEST(HostileBuilders, RepeatedBlocksMakeAnArchiveThatInflatesExactly) {
  // The bombs below differ from this one only in the repeat count and the stated size.
  const Deflated d = repeated(kBombHead, 'a', 64 * 1024, 5);
  const auto members = webtest::read_zip(zip_with_stated_size("word/document.xml", d, d.size));
  ASSERT_TRUE(members);  // libzip checks the CRC as it reads
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].data, kBombHead + std::string(5 * 64 * 1024, 'a'));
}

TEST(Hostile, ZipBombsStopAtTheMemberLimit) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const Deflated d = repeated(kBombHead, 'a', 1 << 20, 4 * 1024);  // 4 GiB of one byte
  ASSERT_GT(d.size, 4 * kGiB);
  const std::string honest = zip_with_stated_size("word/document.xml", d, d.size);
  const std::string understated = zip_with_stated_size("word/document.xml", d, 1024);
  {
    const zipread::Archive a(honest);
    ASSERT_EQ(a.entries().size(), 1u);
    EXPECT_EQ(a.entries()[0].size, d.size);
    EXPECT_EQ(a.entries()[0].comp_size, d.data.size());
    EXPECT_EQ(zipread::Archive(understated).entries()[0].size, 1024u);
  }
  // Both are refused for their size, not as damaged archives.
  EXPECT_THROW(docxext::get_docx_text(honest), LimitError);
  EXPECT_THROW(docxext::get_docx_text(understated), LimitError);

  Serving server;
  struct Case {
    const char* what;
    const std::string& bytes;
    bool as_original;
  } cases[] = {
      {"4 GiB bomb, sizes stated", honest, false},
      {"4 GiB bomb, sizes stated, as the original", honest, true},
      {"4 GiB bomb, headers say 1 KiB", understated, false},
  };
  for (const auto& c : cases) {
    const std::string request = c.as_original
                                    ? multipart_request({{"original", "bomb.docx", c.bytes},
                                                         {"compare", "b.docx", docx(paragraphs({"x"}))}})
                                    : upload("bomb.docx", c.bytes);
    const Outcome o = attack_with(server.port(), c.what, request);
    expect_too_large(o.answer, "bomb.docx", c.what);
  }
}

// ---- XML ---------------------------------------------------------------------------------------

TEST(Hostile, BillionLaughsOdt) {
  std::string dtd = "<!DOCTYPE office:document-content [<!ENTITY a0 \"ha\">";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&a" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  const std::string content =
      "<?xml version=\"1.0\"?>" + dtd +
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>"
      "<text:p>&a9;</text:p><text:p>&a9;</text:p></office:text></office:body></office:document-content>";
  const std::string odt = test::ZipBuilder()
                              .add("mimetype", "application/vnd.oasis.opendocument.text", false)
                              .add("content.xml", content)
                              .bytes();
  // 2 * 10^9 laughs: refused as an expansion beyond the limits, not taken for broken XML.
  EXPECT_THROW(odtext::OdfReader(odt).getContents(), LimitError);

  Serving server;
  const Outcome o = attack_with(server.port(), "billion laughs .odt", upload("laughs.odt", odt));
  expect_too_large(o.answer, "laughs.odt", "billion laughs .odt");
}

TEST(Hostile, MillionLevelsDeepDocx) {
  constexpr int kDepth = 1'000'000;
  auto nested = [&](std::string_view open, std::string_view close, std::string_view inner) {
    std::string body;
    body.reserve(kDepth * (open.size() + close.size()) + inner.size());
    for (int i = 0; i < kDepth; ++i) body += open;
    body += inner;
    for (int i = 0; i < kDepth; ++i) body += close;
    return docx(body);
  };
  // Paragraphs inside paragraphs: each one's text is all the text below it, so a million of them
  // make a million lines, read without recursion and in linear time.
  const std::string paras = nested("<w:p>", "</w:p>", "<w:r><w:t>глубина</w:t></w:r>");
  const std::u32string text = docxext::get_docx_text(paras);
  EXPECT_EQ(std::count(text.begin(), text.end(), U'\n'), kDepth - 1);
  EXPECT_EQ(text.size(), std::size_t{kDepth} * 8 - 1);
  EXPECT_EQ(text.substr(0, 16), U"глубина\nглубина\n");

  // Through the server, a million levels of custom XML elements around one paragraph: the report is
  // that of a one-line document. (The paragraphs above would make a report of some 240 MB, which
  // is what a million-line document costs, not what its depth does.)
  const std::string controls = nested("<w:customXml>", "</w:customXml>", paragraphs({"глубина"}));
  Serving server;
  const Outcome o = attack_with(server.port(), "1,000,000 levels deep .docx", upload("deep.docx", controls));
  EXPECT_EQ(o.answer.status, 200);
  EXPECT_TRUE(contains(o.answer.body, "глубина"));
}

// ---- compound files ----------------------------------------------------------------------------

// A Word document large enough that its WordDocument stream lives in regular sectors (several of
// them) while its table stream lives in the mini stream.
test::CfbFile word_file(test::CfbBuilder base = {}) {
  test::WordBuilder w;
  std::u16string text;
  for (int i = 0; i < 200; ++i)
    text += u"Строка документа номер " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"\r";
  w.add16(text);
  return w.build(base);
}

constexpr std::size_t kWordDocumentEntry = 1;
constexpr std::size_t kTableEntry = 2;

TEST(Hostile, DamagedCompoundFiles) {
  using test::CfbFile;
  auto with = [](CfbFile f, const std::function<void(CfbFile&)>& damage) {
    damage(f);
    return f.bytes;
  };
  const CfbFile plain = word_file();
  ASSERT_GE(plain.entrySectors[kWordDocumentEntry].size(), 3u);
  ASSERT_GT(plain.bytes.size(), 4096u);
  test::CfbBuilder many_fats;
  many_fats.minFatSectors = 110;  // past the header's 109 slots: a DIFAT sector follows
  const CfbFile difat = word_file(many_fats);
  ASSERT_EQ(difat.difatSectors.size(), 1u);

  const std::vector<std::uint32_t>& stream = plain.entrySectors[kWordDocumentEntry];
  // A chain that comes back to a sector it has visited ends there, as at its end marker: the
  // stream is what the chain held up to that point. A stream cut before its text (which starts
  // 1024 bytes in) gives an empty document, compared like any other.
  enum Expect { Whole, Empty, Error };
  struct Case {
    const char* what;
    std::string bytes;
    Expect expect;
  } cases[] = {
      {"stream chain closes on its first sector",
       with(plain, [&](CfbFile& f) { f.put32(f.fatSlot(stream.back()), stream.front()); }), Whole},
      {"stream chain turns back after its second sector",
       with(plain, [&](CfbFile& f) { f.put32(f.fatSlot(stream[1]), stream[0]); }), Empty},
      {"stream chain names itself", with(plain, [&](CfbFile& f) { f.put32(f.fatSlot(stream[0]), stream[0]); }),
       Empty},
      {"directory chain names itself",
       with(plain, [&](CfbFile& f) { f.put32(f.fatSlot(f.dirSectors[0]), f.dirSectors[0]); }), Whole},
      {"mini stream chain names itself",
       with(plain, [&](CfbFile& f) { f.put32(f.fatSlot(f.miniStreamSectors.back()), f.miniStreamSectors[0]); }),
       Whole},
      {"miniFAT chain names itself",
       with(plain, [&](CfbFile& f) { f.put32(f.fatSlot(f.miniFatSectors[0]), f.miniFatSectors[0]); }), Whole},
      {"table stream's mini chain names itself",
       with(plain,
            [&](CfbFile& f) {
              const auto& s = f.entrySectors[kTableEntry];
              f.put32(f.miniFatSlot(s.back()), s.front());
            }),
       Whole},
      {"DIFAT chain names itself",
       with(difat,
            [&](CfbFile& f) {
              f.put32(f.sectorOffset(f.difatSectors[0]) + f.sectorSize() - 4, f.difatSectors[0]);
            }),
       Whole},
      {"sector shift 30", with(plain, [](CfbFile& f) { f.order.put16(f.bytes, 30, 30); }), Error},
      {"WordDocument stream size 2^63",
       with(plain, [](CfbFile& f) { f.put64(f.entryOffset(kWordDocumentEntry) + 120, std::uint64_t{1} << 63); }),
       Whole},
      {"table stream size 2^63",
       with(plain, [](CfbFile& f) { f.put64(f.entryOffset(kTableEntry) + 120, std::uint64_t{1} << 63); }),
       Error},
      {"root entry (mini stream) size 2^63",
       with(plain, [](CfbFile& f) { f.put64(f.entryOffset(0) + 120, std::uint64_t{1} << 63); }), Whole},
  };

  Serving server;
  for (const auto& c : cases) {
    const Outcome o = attack_with(server.port(), c.what, upload("bad.doc", c.bytes));
    if (c.expect == Error) {
      expect_damaged(o.answer, "bad.doc", c.what);
      continue;
    }
    EXPECT_EQ(o.answer.status, 200) << c.what;
    EXPECT_TRUE(contains(o.answer.body, "Исходный текст")) << c.what;
    EXPECT_EQ(contains(o.answer.body, "Строка документа номер 7"), c.expect == Whole) << c.what;
  }
}

// ---- the HTTP road -----------------------------------------------------------------------------

TEST(Hostile, TenThousandFormParts) {
  std::vector<UploadedFile> parts{{"original", "a.docx", "x"}};
  for (int i = 1; i < 10'000; ++i) parts.push_back({"compare", "b" + std::to_string(i) + ".docx", "y"});
  const std::string request = multipart_request(parts);

  Serving server;  // the default part limit
  const Outcome o = attack_with(server.port(), "10,000 form parts", request);
  EXPECT_EQ(o.answer.status, 413);
  EXPECT_THAT(o.answer.body, HasSubstr("<h1>Слишком большой запрос</h1>"));
}

TEST(Hostile, BodyOneBytePerSecond) {
  ServerSettings settings;
  settings.body_grace = std::chrono::seconds(3);
  Serving server(settings);
  const std::string& request = ordinary_request();
  const std::size_t body_at = request.find("\r\n\r\n") + 4;
  const Outcome o = while_serving_others(server.port(), "body at one byte per second", [&](const Hold& hold) {
    const int fd = test::connect_to(server.port());
    if (fd < 0) return Answer{};
    test::send_all(fd, request.substr(0, body_at));
    hold();
    for (std::size_t i = body_at; i < request.size() && i < body_at + 30; ++i) {
      if (!test::send_all(fd, request.substr(i, 1))) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) > 0) break;  // answered, or hung up on
    }
    const std::string raw = test::read_all(fd);
    ::close(fd);
    return webtest::parse(raw, false);
  });
  EXPECT_EQ(o.answer.status, 408);
  EXPECT_THAT(o.answer.body, HasSubstr("<h1>Время ожидания запроса истекло</h1>"));
}

}  // namespace
}  // namespace talmir::wsgitest
