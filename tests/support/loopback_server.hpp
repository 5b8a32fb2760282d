#pragma once
// The HTTP server on a free loopback port, run on its own thread for the life of the object.
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#include "web/serve.hpp"
#include "web/wsgitest.hpp"

namespace talmir::test {

class Running {
 public:
  // The application on four workers, and as many comparison jobs at once (what a program sets
  // before it serves).
  explicit Running(wsgitest::App& app, const wsgitest::ServerSettings& settings = {},
                   const std::string& mount_point = "")
      : server_(with_jobs(app, 4), "127.0.0.1", 0, 4, settings, mount_point),
        thread_([this] { server_.run(); }) {}
  // Any handler of complete requests, on `workers` workers.
  Running(wsgitest::Server::Handler handler, const wsgitest::ServerSettings& settings, std::size_t workers)
      : server_(std::move(handler), "127.0.0.1", 0, workers, settings), thread_([this] { server_.run(); }) {}
  ~Running() {
    server_.stop();
    thread_.join();
  }
  int port() const { return server_.port(); }

 private:
  static wsgitest::App& with_jobs(wsgitest::App& app, std::size_t jobs) {
    app.set_job_workers(jobs);
    return app;
  }

  wsgitest::Server server_;
  std::thread thread_;
};

}  // namespace talmir::test
