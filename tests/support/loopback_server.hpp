#pragma once
// The HTTP server on a free loopback port, run on its own thread for the life of the object.
#include <string>
#include <thread>
#include <utility>

#include "web/serve.hpp"
#include "web/wsgitest.hpp"

namespace talmir::test {

class Running {
 public:
  explicit Running(wsgitest::App& app, const wsgitest::ServerSettings& settings = {},
                   const std::string& prefix = "", const std::string& scheme = "https")
      : server_(app, "127.0.0.1", "0", prefix, scheme, "4", settings), thread_([this] { server_.run(); }) {}
  // Any handler of complete requests, on `threads` workers.
  Running(wsgitest::Server::Handler handler, const wsgitest::ServerSettings& settings, const char* threads)
      : server_(std::move(handler), "127.0.0.1", "0", "", "http", threads, settings),
        thread_([this] { server_.run(); }) {}
  ~Running() {
    server_.stop();
    thread_.join();
  }
  int port() const { return server_.port(); }

 private:
  wsgitest::Server server_;
  std::thread thread_;
};

}  // namespace talmir::test
