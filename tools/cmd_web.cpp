// tdiff serve: the web service without the control window (tests, load tests).
// tdiff compare: the Report page that one comparison job makes for two document files.
#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "extract/errors.hpp"
#include "tools/tdiff.hpp"
#include "web/allocator.hpp"
#include "web/openfiles.hpp"
#include "web/serve.hpp"
#include "web/wsgitest.hpp"
#include "window/operator.hpp"

namespace tdiff {

int cmd_serve(const Args& args) {
  if (args.size() != 3) return usage_of("serve");
  // SIGINT and SIGTERM stop the server cleanly; they are taken by one thread that waits for them,
  // so every thread started from here on must have them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Every client is a descriptor: the server's connection cap follows from this limit.
  talmir::wsgitest::raise_open_file_limit();

  // A port or thread count it cannot take is a wrong argument; an address it cannot listen on is
  // a failure of the run (the same arguments may work elsewhere or later).
  const std::string& host = args[0];
  std::uint16_t port = 0;
  std::size_t threads = 0;
  try {
    port = talmir::window::read_port(args[1]);
    threads = talmir::window::read_threads(args[2]);
  } catch (const talmir::window::TypedValueError& e) {
    std::fprintf(stderr, "tdiff serve: %s\n", e.what());
    return kUsage;
  }
  // Process-wide settings are the program's: the allocator's pools and the comparison jobs at
  // once follow the thread count.
  talmir::wsgitest::tune_allocator(threads);
  talmir::wsgitest::app().set_job_workers(threads);
  std::optional<talmir::wsgitest::Server> made;
  try {
    made.emplace(talmir::wsgitest::app(), host, port, threads);
  } catch (const talmir::wsgitest::ServeError& e) {
    std::fprintf(stderr, "tdiff serve: %s\n", talmir::window::failure_reason(e, host, args[1]).c_str());
    return kFailed;
  }
  auto& server = *made;
  std::printf("serving on http://%s:%d/\n", host.c_str(), server.port());
  std::fflush(stdout);
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  });
  int status = kOk;
  try {
    server.run();
  } catch (const talmir::wsgitest::ServeError& e) {
    std::fprintf(stderr, "tdiff serve: %s\n", talmir::window::failure_reason(e, host, args[1]).c_str());
    status = kFailed;
  } catch (...) {
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    throw;
  }
  if (status != kOk) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return status;
}

int cmd_compare(const Args& args) {
  if (args.size() != 2) return usage_of("compare");
  using talmir::wsgitest::FilePart;
  const std::string original_bytes = read_file_or_exit(args[0]);
  const std::string compared_bytes = read_file_or_exit(args[1]);
  const FilePart original{"original", std::filesystem::path(args[0]).filename().string(), original_bytes};
  const FilePart compared{"compare", std::filesystem::path(args[1]).filename().string(), compared_bytes};
  const auto text = talmir::wsgitest::get_text(original);
  if (!text) {
    std::fprintf(stderr, "tdiff compare: %s: no text\n", args[0].c_str());
    return kNoText;
  }
  std::string page;
  try {
    page = talmir::wsgitest::extractionJob(compared, *text);
  } catch (const talmir::ExtractError& e) {
    std::fprintf(stderr, "tdiff compare: %s: %s\n", args[1].c_str(), e.what());
    return kNoText;
  }
  write_out_bytes(page);
  return kOk;
}

}  // namespace tdiff
