// Whole requests through the HTTP server on loopback and the application object behind it.
//
// An input that starts with "--" is sent as a multipart body as it stands, its boundary taken from
// its first line; any other input is taken as one document and posted as the original and as a
// compared document (its name's extension chosen by its magic bytes), so real documents are useful
// seeds. Whatever the input, the server must answer with a status it is meant to give (never 500), and go on.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/http_client.hpp"
#include "web/serve.hpp"
#include "web/wsgitest.hpp"

namespace {

int server_port() {
  static const int port = [] {
    // The server serves on a detached thread until the process ends, so it is never destroyed: a
    // static one would be torn down at exit under its own running event loop.
    talmir::wsgitest::app().set_job_workers(4);
    auto* server = new talmir::wsgitest::Server(talmir::wsgitest::app(), "127.0.0.1", 0, 4, {}, "", "https");
    std::thread([server] { server->run(); }).detach();
    return server->port();
  }();
  return port;
}

std::string request_for(std::string_view input) {
  std::string boundary, body;
  if (input.starts_with("--")) {
    const auto eol = input.find_first_of("\r\n");
    boundary = std::string(input.substr(2, eol == std::string_view::npos ? std::string_view::npos : eol - 2));
    body = std::string(input);
  } else {
    boundary = "talmirfuzzboundary";
    const char* ext = input.starts_with("PK") ? "docx" : input.starts_with("\xD0\xCF\x11\xE0") ? "doc" : "odt";
    for (const char* field : {"original", "compare"}) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"a." +
              ext + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
      body += input;
      body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
  }
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" +
         boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The status of the answer, or 0 when the connection closed without one.
int exchange(const std::string& request) {
  // No patience limit of its own: libFuzzer's -timeout judges a server that never answers.
  const int fd = talmir::test::connect_to(server_port(), 0);
  if (fd < 0) std::abort();             // the server is gone
  talmir::test::send_all(fd, request);  // the server may answer (413, 400) before it has read everything
  const std::string answer = talmir::test::read_all(fd);
  ::close(fd);
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int status = exchange(request_for(std::string_view(reinterpret_cast<const char*>(data), size)));
  switch (status) {
    case 200:  // a message (an unreadable document among them), a report or an archive
    case 400:  // a body the multipart parser refuses
    case 413:  // over the size or part limits
    case 431:  // a boundary line so long that the headers pass their limit
      return 0;
    case 500:  // every input has a meaning of its own (a message at worst): an internal failure is a fault
      std::fprintf(stderr, "internal failure: status 500\n");
      std::abort();
    default:
      std::fprintf(stderr, "unexpected answer: status %d\n", status);
      std::abort();
  }
}
