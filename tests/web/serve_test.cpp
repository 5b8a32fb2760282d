// The service over real sockets on 127.0.0.1: the HTTP adapter, its limits, and whole requests
// with real documents.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "tests/support/cfb_builder.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/zip_builder.hpp"
#include "tests/web/test_support.hpp"
#include "text/utf8.hpp"
#include "web/serve.hpp"
#include "web/wsgitest.hpp"
#include "window/operator.hpp"

namespace talmir::wsgitest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::connect_to;
using test::read_all;
using test::Running;
using test::send_all;
using webtest::Answer;
using webtest::exchange;
using webtest::multipart_request;
using webtest::parse;
using webtest::simple;

std::optional<std::u32string> fake_text(const Upload& u) { return utf8_decode(u.file.content); }
std::string fake_report(const textdiff::Lines& from, const textdiff::Lines& to) {
  std::string out = std::to_string(from.size()) + "|";
  for (const auto& l : to) out += utf8_encode(l);
  return out;
}

// A server on a free port of 127.0.0.1, serving on its own thread for the length of a test.

App& fake_app() {
  static App app(App::Services{fake_text, fake_report});
  return app;
}

// What the programs do with what the operator typed: read the port and the thread count, then
// serve; every refusal comes back as the reason the operator is shown.
void serve_as_typed(const std::string& host, const std::string& port, const std::string& threads) {
  const std::uint16_t number = window::read_port(port);
  const std::size_t workers = window::read_threads(threads);
  try {
    serve(fake_app(), host, number, "", "https", workers);
  } catch (const ServeError& e) {
    throw std::runtime_error(window::failure_reason(e, host, port));
  }
}

TEST(Serve, RefusesWhatItCannotUse) {
  struct Case {
    const char* host;
    const char* port;
    const char* threads;
    const char* reason;
  } cases[] = {
      {"127.0.0.1", "", "4", "неверный порт"},
      {"127.0.0.1", "http", "4", "неверный порт"},
      {"127.0.0.1", "65536", "4", "неверный порт"},
      {"127.0.0.1", "-1", "4", "неверный порт"},
      {"127.0.0.1", "8080\n", "4", "неверный порт"},
      {"127.0.0.1", " 8080", "4", "неверный порт"},
      {"127.0.0.1", "0", "0", "неверное число потоков"},
      {"127.0.0.1", "0", "", "неверное число потоков"},
      {"127.0.0.1", "0", "four", "неверное число потоков"},
      {"127.0.0.1", "0", "100000", "неверное число потоков"},
      {"no-such-host.invalid", "0", "4", "неизвестный адрес"},
      {"", "0", "4", "неизвестный адрес"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.port + " " + c.threads);
    try {
      serve_as_typed(c.host, c.port, c.threads);
      ADD_FAILURE() << "served";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), StartsWith(c.reason));
    }
  }
}

TEST(Serve, RefusesAnAddressInUse) {
  Running first(fake_app());
  try {
    serve_as_typed("127.0.0.1", std::to_string(first.port()), "4");
    ADD_FAILURE() << "served";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("уже занят"));
  }
}

TEST(Serve, BindFailuresHaveAKind) {
  Running first(fake_app());
  const auto busy = static_cast<std::uint16_t>(first.port());
  struct Case {
    const char* host;
    std::uint16_t port;
    ServeError::Kind kind;
  } cases[] = {
      {"no-such-host.invalid", 0, ServeError::Kind::UnknownHost},
      {"", 0, ServeError::Kind::UnknownHost},
      {"127.0.0.1", busy, ServeError::Kind::PortInUse},
      // A documentation address: bound nowhere on this machine, and nothing is sent to it.
      {"192.0.2.1", 0, ServeError::Kind::NotThisMachine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    try {
      Server server(fake_app(), c.host, c.port, 1);
      ADD_FAILURE() << "bound";
    } catch (const ServeError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      if (c.kind == ServeError::Kind::PortInUse) {
        EXPECT_EQ(e.error_number(), EADDRINUSE);
      }
    }
  }
  // Values no operator can type reach the server only by mistake.
  EXPECT_THROW(Server(fake_app(), "127.0.0.1", 0, 0), std::invalid_argument);
  EXPECT_THROW(Server(fake_app(), "127.0.0.1", 0, 1, {}, "talmir"), std::invalid_argument);
  EXPECT_THROW(Server(fake_app(), "127.0.0.1", 0, 1, {}, "/talmir/"), std::invalid_argument);
}

TEST(Serve, MethodsAndPaths) {
  Running server(fake_app());
  Answer get = simple(server.port(), "GET", "/");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(get.body, UPLOAD_PAGE);

  Answer head = simple(server.port(), "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(head.headers["content-length"], std::to_string(UPLOAD_PAGE.size()));
  EXPECT_EQ(head.body, "");

  Answer options = simple(server.port(), "OPTIONS", "/");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.headers["allow"], "GET, HEAD, OPTIONS, POST");

  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {{"PUT", "/", 405},     {"DELETE", "/", 405},  {"PATCH", "/", 405},
               {"TRACE", "/", 405},   {"GET", "/x", 404},    {"POST", "/x", 404},
               {"DELETE", "/x", 404}, {"GET", "/?q=1", 200}, {"HEAD", "/missing", 404}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Answer a = simple(server.port(), c.method, c.path);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 405) {
      EXPECT_EQ(a.headers["allow"], "GET, HEAD, OPTIONS, POST");
      EXPECT_THAT(a.body, HasSubstr("<h1>Метод не поддерживается</h1>"));
    }
    if (c.status == 404 && std::string(c.method) != "HEAD") {
      EXPECT_THAT(a.body, HasSubstr("<h1>Страница не найдена</h1>"));
    }
  }
}

TEST(Serve, KeptAliveConnections) {
  // An idle connection costs the server a socket, not a worker: it may carry the next request, and
  // is closed once it has been idle for the keep-alive time.
  ServerSettings quick;
  quick.keep_alive_timeout = std::chrono::milliseconds(300);
  Running server(fake_app(), quick);
  const int fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string head = "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(send_all(fd, get + head));  // pipelined
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(send_all(fd, get));
  const std::string raw = read_all(fd);  // ends when the server closes the idle connection
  ::close(fd);
  std::size_t answers = 0;
  for (std::size_t at = 0; (at = raw.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; ++at) ++answers;
  EXPECT_EQ(answers, 3u);
  EXPECT_EQ(raw.size(), 3 * raw.find("HTTP/1.1", 1) - UPLOAD_PAGE.size());  // HEAD without the body
  EXPECT_THAT(raw, HasSubstr("Connection: keep-alive"));

  // A client that asks for it gets its connection closed after the answer.
  Answer a = exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["connection"], "close");
}

TEST(Serve, UrlPrefix) {
  Running server(fake_app(), {}, "/talmir");
  EXPECT_EQ(simple(server.port(), "GET", "/talmir").status, 200);
  EXPECT_EQ(simple(server.port(), "GET", "/talmir/").status, 200);
  EXPECT_EQ(simple(server.port(), "GET", "/").status, 404);
  EXPECT_EQ(simple(server.port(), "GET", "/talmirx").status, 404);
}

TEST(Serve, FormPartsArriveInOrder) {
  Running server(fake_app());
  Answer a = exchange(server.port(), multipart_request({{"original", "Исходный.docx", "x\ny"},
                                                        {"compare", "б.docx", "1"},
                                                        {"compare", "a b.docx", "2"},
                                                        {"compare", "C:\\dir\\c.docx", "3"}}));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["content-type"], "application/zip");
  EXPECT_EQ(a.headers["content-disposition"], "attachment;filename=compared.zip");
  EXPECT_EQ(a.headers["access-control-allow-origin"], "*");
  const auto members = webtest::read_zip(a.body);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].name, "Исходный.docx vs б.docx.html");
  EXPECT_EQ((*members)[1].name, "Исходный.docx vs a_b.docx.html");
  EXPECT_EQ((*members)[2].name, "Исходный.docx vs C_dir_c.docx.html");
  EXPECT_EQ((*members)[2].data, "2|3\n");
}

TEST(Serve, PostsThatAreNoForms) {
  Running server(fake_app());
  Answer plain = exchange(server.port(),
                          "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                          "text/plain\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, MSG_NO_ORIGINAL);
  Answer empty =
      exchange(server.port(), "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(empty.body, MSG_NO_ORIGINAL);
  Answer broken = exchange(server.port(),
                           "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                           "multipart/form-data; boundary=zz\r\nContent-Length: 9\r\n\r\n--zz\r\nxyz");
  EXPECT_EQ(broken.status, 400);
}

TEST(Serve, RequestsOverTheSizeLimitAre413) {
  ServerSettings small;
  small.max_body_bytes = 64 * 1024;
  Running server(fake_app(), small);
  Answer big =
      exchange(server.port(),
               multipart_request({{"original", "a.doc", std::string(100000, 'x')}, {"compare", "b.doc", "y"}}));
  EXPECT_EQ(big.status, 413);
  EXPECT_THAT(big.body, HasSubstr("<h1>Слишком большой запрос</h1>"));
  Answer fits =
      exchange(server.port(),
               multipart_request({{"original", "a.doc", std::string(30000, 'x')}, {"compare", "b.doc", "y"}}));
  EXPECT_EQ(fits.status, 200);

  // The default limit: a request announcing 300 MiB is refused before its body is sent.
  EXPECT_EQ(ServerSettings{}.max_body_bytes, std::size_t{256} << 20);
  Running defaults(fake_app());
  Answer announced = exchange(defaults.port(),
                              "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                              "multipart/form-data; boundary=zz\r\nContent-Length: 314572800\r\n\r\n");
  EXPECT_EQ(announced.status, 413);
}

TEST(Serve, TooManyFormPartsAre413) {
  ServerSettings few;
  few.max_form_parts = 5;
  Running server(fake_app(), few);
  std::vector<UploadedFile> parts{{"original", "a.doc", "x"}};
  for (int i = 0; i < 5; ++i) parts.push_back({"compare", "b.doc", "y"});
  EXPECT_EQ(exchange(server.port(), multipart_request(parts)).status, 413);
  parts.pop_back();
  EXPECT_EQ(exchange(server.port(), multipart_request(parts)).status, 200);
}

TEST(Serve, SilentAndTricklingClientsLoseTheirWorker) {
  ServerSettings strict;
  strict.read_timeout = std::chrono::seconds(1);
  strict.keep_alive_timeout = std::chrono::seconds(1);
  strict.body_grace = std::chrono::seconds(1);
  App& app = fake_app();
  // One worker: while a bad client held it, nobody else would be served.
  app.set_job_workers(1);
  Server server(app, "127.0.0.1", 0, 1, strict);
  std::thread runner([&] { server.run(); });

  const int silent = connect_to(server.port());
  ASSERT_GE(silent, 0);
  EXPECT_EQ(read_all(silent), "");  // the server hangs up on a client that says nothing
  ::close(silent);

  const int trickle = connect_to(server.port());
  ASSERT_GE(trickle, 0);
  const std::string request = multipart_request({{"original", "a.doc", "x"}, {"compare", "b.doc", "y"}});
  const auto body_at = request.find("\r\n\r\n") + 4;
  send_all(trickle, request.substr(0, body_at));
  std::string raw;
  for (std::size_t i = body_at; i < request.size(); ++i) {
    if (!send_all(trickle, request.substr(i, 1))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    timeval quick{0, 1000};
    ::setsockopt(trickle, SOL_SOCKET, SO_RCVTIMEO, &quick, sizeof quick);
    char buf[4096];
    const ssize_t n = ::recv(trickle, buf, sizeof buf, 0);
    if (n > 0) raw.append(buf, static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  timeval tv{30, 0};
  ::setsockopt(trickle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  raw += read_all(trickle);
  ::close(trickle);
  EXPECT_EQ(parse(raw, false).status, 408);

  EXPECT_EQ(simple(server.port(), "GET", "/").status, 200);  // the worker is free again
  server.stop();
  runner.join();
}

// An application answers from threads of its own, and its reply reaches into the server: a server
// stopped while a request is still worked out waits for that answer before it is gone.
TEST(Serve, StoppingWaitsForAnswersStillWorkedOut) {
  std::promise<void> arrived;
  std::thread late;
  std::atomic<bool> replied{false};
  {
    Server server(Server::AsyncHandler([&](Request, Server::Reply reply) {
                    late = std::thread([&replied, reply = std::move(reply)] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      reply(Response{});
                      replied = true;
                    });
                    arrived.set_value();
                  }),
                  "127.0.0.1", 0, 1, ServerSettings{});
    const int client = connect_to(server.port());  // the kernel queues it until the server runs
    ASSERT_GE(client, 0);
    std::thread runner([&] { server.run(); });
    send_all(client, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    arrived.get_future().wait();
    server.stop();
    runner.join();
    EXPECT_TRUE(replied.load());
    ::close(client);
  }
  late.join();
}

TEST(Serve, ManyConcurrentRequests) {
  Running server(fake_app());
  constexpr int kClients = 24, kEach = 4;
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        const std::string tag = std::to_string(c) + "-" + std::to_string(i);
        Answer a = exchange(server.port(), multipart_request({{"original", "a.odt", "o"},
                                                              {"compare", "x.odt", tag},
                                                              {"compare", "y.odt", tag + "!"}}));
        const auto members = webtest::read_zip(a.body);
        if (a.status == 200 && members && members->size() == 2 && (*members)[0].data == "1|" + tag + "\n" &&
            (*members)[1].data == "1|" + tag + "!\n")
          ++good;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), kClients * kEach);
}

// ---- the real extractors and report ----------------------------------------------------------

std::vector<UploadedFile> corpus_parts(std::initializer_list<std::pair<const char*, const char*>> files) {
  std::vector<UploadedFile> parts;
  for (const auto& [field, rel] : files) {
    const auto bytes = test::read_file(test::corpus_path(rel));
    if (!bytes) return {};
    parts.push_back({field, std::filesystem::path(rel).filename().string(), *bytes});
  }
  return parts;
}

TEST(ServeRealDocuments, OneReportAndAnArchive) {
  const auto parts = corpus_parts({{"original", "docx/poi__delins.docx"},
                                   {"compare", "docx/poi__footnotes.docx"},
                                   {"compare", "odt/odftk__footnote.odt"},
                                   {"compare", "doc/poi__footnote.doc"}});
  if (parts.empty()) GTEST_SKIP() << "corpus not found";
  Running server(app());

  Answer one = exchange(server.port(), multipart_request({parts[0], parts[1]}));
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(one.headers["access-control-allow-origin"], "*");
  EXPECT_THAT(one.body, HasSubstr("<html"));
  EXPECT_TRUE(utf8_decode_strict(one.body).has_value());

  Answer all = exchange(server.port(), multipart_request(parts));
  ASSERT_EQ(all.status, 200) << all.body;
  const auto members = webtest::read_zip(all.body);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].name, "poi__delins.docx vs poi__footnotes.docx.html");
  EXPECT_EQ((*members)[1].name, "poi__delins.docx vs odftk__footnote.odt.html");
  EXPECT_EQ((*members)[2].name, "poi__delins.docx vs poi__footnote.doc.html");
  for (const auto& m : *members) {
    // Report pages in UTF-8; their anchor prefixes differ from one report to the next.
    EXPECT_THAT(m.data, StartsWith(one.body.substr(0, one.body.find("<body"))));
    EXPECT_TRUE(utf8_decode_strict(m.data).has_value());
  }
  EXPECT_EQ((*members)[0].data.size(), one.body.size());
}

// A one-paragraph .docx.
std::string small_docx(const std::string& text) {
  return test::ZipBuilder()
      .add("word/document.xml",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
           "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
               text + "</w:t></w:r></w:p></w:body></w:document>")
      .bytes();
}

// A one-paragraph Word document of the given format version and flags word; Word 6.0/95 files
// come without a table stream.
std::string small_doc(std::u16string_view text, std::uint16_t nFib = 193, bool table_stream = true,
                      std::uint16_t flags = 0) {
  const test::ByteWriter le{true};
  test::WordBuilder w;
  w.add16(text);
  w.extraFlags = flags;
  std::string wd = w.wordDocument(le);
  le.put16(wd, 2, nFib);
  test::CfbBuilder file;
  file.addStream(u"WordDocument", wd);
  if (table_stream) file.addStream(u"0Table", w.tableStream(le));
  return file.build().bytes;
}

// Every kind of unreadable upload, through the server, as original and as compared document:
// answered 200 with its reason, the name as sent. Fixtures are made here; the real encrypted and
// Word 95 files of the corpus are used where it is present.
TEST(ServeRealDocuments, UnreadableDocumentsAreAnsweredWithTheirReason) {
  const std::string head = "Не удалось прочитать файл ";
  const std::string damaged = "он повреждён или не является документом ";
  const std::string encrypted = "он зашифрован (защищён паролем)";
  const std::string old_word =
      "это документ Word 6.0/95, такой старый формат не поддерживается; сохраните его как документ Word "
      "97–2003 или .docx";
  const std::string good = small_docx("Исходный текст");
  const std::string good_doc = small_doc(u"Исходный текст");

  // Word 6.0/95 and encrypted Word documents, made the way those programs leave them.
  const std::string word95 = small_doc(u"старый", /*nFib=*/104, /*table_stream=*/false);
  const std::string encrypted_doc = small_doc(u"шифр", 193, true, /*flags=*/0x0100);

  // An .odt saved with a password: its manifest names the encryption of content.xml.
  const std::string encrypted_odt =
      test::ZipBuilder()
          .add("mimetype", "application/vnd.oasis.opendocument.text", false)
          .add(
              "META-INF/manifest.xml",
              "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:"
              "xmlns:manifest:1.0\"><manifest:file-entry manifest:full-path=\"content.xml\"><manifest:encryption-data "
              "manifest:checksum=\"x\"/></manifest:file-entry></manifest:manifest>")
          .add("content.xml", std::string("\x8f\x12\xa0"
                                          "ciphertext",
                                          13))
          .bytes();
  const std::string damaged_odt = test::ZipBuilder().add("content.xml", "<office:document-content").bytes();

  struct Case {
    std::string name, bytes, reason;
  };
  std::vector<Case> cases = {
      {"пустой.docx", "", "он пуст"},
      {"пустой.doc", "", "он пуст"},
      {"обрезанный.docx", good.substr(0, good.size() / 2), damaged + ".docx"},
      {"обрезанный.doc", good_doc.substr(0, 1000), damaged + ".doc"},
      {"мусор.docx", "PK\x03\x04garbage", damaged + ".docx"},
      {"мусор.doc", std::string(4096, '\xd0'), damaged + ".doc"},
      {"мусор.odt", "not a zip at all", damaged + ".odt"},
      {"docx внутри.doc", good, damaged + ".doc"},
      {"doc внутри.docx", good_doc, damaged + ".docx"},
      {"шифр.doc", encrypted_doc, encrypted},
      {"шифр.odt", encrypted_odt, encrypted},
      {"испорченный.odt", damaged_odt, damaged + ".odt"},
      {"пустое тело.odt", test::ZipBuilder().add("content.xml", "").bytes(), damaged + ".odt"},
      {"Word 95.doc", word95, old_word},
      {"<script>&.docx", "x", damaged + ".docx"},
  };
  for (const auto& [file, reason] : std::vector<std::pair<const char*, std::string>>{
           {"doc/poi__Word95.doc", old_word},
           {"doc/poi__password_password_cryptoapi.doc", encrypted},
           {"docx/tika__testWORD_protected_passtika.docx", encrypted},
           {"odt/tika__testODTEncrypted.odt", encrypted},
           {"odt/odftk__PasswordProtected.odt", encrypted},
           {"odt/tika__testODTnotaZipFile.odt", damaged + ".odt"}}) {
    if (const auto bytes = test::read_file(test::corpus_path(file)))
      cases.push_back({std::filesystem::path(file).filename().string(), *bytes, reason});
  }

  Running server(app());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown = c.name;
    if (c.name == "<script>&.docx") shown = "&lt;script&gt;&amp;.docx";
    const std::string message = head + "«" + shown + "»: " + c.reason;
    Answer as_compared =
        exchange(server.port(), multipart_request({{"original", "a.docx", good}, {"compare", c.name, c.bytes}}));
    EXPECT_EQ(as_compared.status, 200);
    EXPECT_EQ(as_compared.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(as_compared.body, message);
    Answer as_original =
        exchange(server.port(), multipart_request({{"original", c.name, c.bytes}, {"compare", "b.docx", good}}));
    EXPECT_EQ(as_original.status, 200);
    EXPECT_EQ(as_original.body, message);
  }

  // Several compared documents: the first that fails in upload order is named.
  Answer several = exchange(server.port(), multipart_request({{"original", "a.docx", good},
                                                              {"compare", "b.docx", good},
                                                              {"compare", "c.doc", word95},
                                                              {"compare", "d.doc", encrypted_doc}}));
  EXPECT_EQ(several.status, 200);
  EXPECT_EQ(several.body, head + "«c.doc»: " + old_word);
  // The original goes first, even when a compared document fails too.
  Answer both = exchange(
      server.port(), multipart_request({{"original", "a.doc", encrypted_doc}, {"compare", "c.doc", word95}}));
  EXPECT_EQ(both.body, head + "«a.doc»: " + encrypted);
  // The fixtures themselves are sound: the good ones compare.
  Answer fine =
      exchange(server.port(), multipart_request({{"original", "a.docx", good}, {"compare", "b.doc", good_doc}}));
  EXPECT_EQ(fine.status, 200);
  EXPECT_THAT(fine.body, HasSubstr("Исходный текст"));
}

// Tools do write empty parts. An empty optional part gives no properties or no header text, an
// empty .docx body no paragraphs: the documents are compared, not refused (an empty .odt body is
// a damaged document, among the unreadable ones above).
TEST(ServeRealDocuments, EmptyPartsAreReadLikeAbsentOnes) {
  const std::string body =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
      "<w:t>Текст документа</w:t></w:r></w:p></w:body></w:document>";
  const std::string content =
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><text:p>Текст документа"
      "</text:p></office:body></office:document-content>";
  const struct {
    const char* name;
    std::string bytes;
    bool has_text;
  } cases[] = {
      {"a.docx", test::ZipBuilder().add("docProps/core.xml", "").add("word/document.xml", body).bytes(), true},
      {"b.docx", test::ZipBuilder().add("word/document.xml", body).add("word/header1.xml", "").bytes(), true},
      {"c.docx", test::ZipBuilder().add("word/document.xml", "").bytes(), false},
      {"d.odt", test::ZipBuilder().add("content.xml", content).add("meta.xml", "").bytes(), true},
  };
  Running server(app());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool as_original : {false, true}) {
      const std::string other = std::string("other.") + (c.name[2] == 'o' ? "odt" : "docx");
      const Answer a = exchange(
          server.port(), as_original
                             ? multipart_request({{"original", c.name, c.bytes}, {"compare", other, c.bytes}})
                             : multipart_request({{"original", other, c.bytes}, {"compare", c.name, c.bytes}}));
      EXPECT_EQ(a.status, 200);
      EXPECT_THAT(a.body, HasSubstr("<!DOCTYPE html"));
      EXPECT_EQ(a.body.find("Текст документа") != std::string::npos, c.has_text);
    }
  }
}

// Compared documents that no extractor takes are a user error too.
TEST(ServeRealDocuments, UnsupportedComparedDocuments) {
  const std::string good = small_docx("текст");
  Running server(app());
  for (const char* name : {"notes.txt", "notes"}) {
    Answer a =
        exchange(server.port(), multipart_request({{"original", "a.docx", good}, {"compare", name, "plain"}}));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, std::string("Не удалось прочитать файл «") + name +
                          "»: формат файла не поддерживается, допустимые форматы: .doc, .docx, .odt");
    // Emptiness is told before the format: an empty file is empty whatever its name.
    Answer empty =
        exchange(server.port(), multipart_request({{"original", "a.docx", good}, {"compare", name, ""}}));
    EXPECT_EQ(empty.body, std::string("Не удалось прочитать файл «") + name + "»: он пуст");
  }
}

}  // namespace
}  // namespace talmir::wsgitest
