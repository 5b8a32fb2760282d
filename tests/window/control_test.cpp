// The control window as the operator meets it: the real program on a private Xvfb display,
// driven through Tk's own `send`, with a stand-in for the browser opener.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/window/desk.hpp"
#include "window/settings.hpp"

extern char** environ;

namespace {

using talmir::window_test::Driver;
using talmir::window_test::tcl_list;
namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// A guard against hanging forever, never a measure of speed.
constexpr auto kPatience = std::chrono::seconds(60);

// Polls `done` every 20 ms until it returns true or kPatience (60 s) runs out, then asks once
// more, so a condition that turns true right at the deadline still counts. The result is `done`'s
// last answer, and callers carry values out through the lambda's captures.
bool eventually(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

using talmir::test::file_bytes;

// Writes in binary and truncates any earlier contents; checking the stream after the write catches
// a failed open as well as a failed write.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Searches PATH the way a shell would, falling back to /usr/bin:/bin when PATH is unset; empty
// entries are skipped instead of meaning the current directory, and the first executable match
// wins. For example, with PATH "/opt/x:/usr/bin" and Xvfb only in /usr/bin, the result is
// /usr/bin/Xvfb.
std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A fresh directory owned by one object: mkdtemp replaces the XXXXXX in place with a unique suffix
// and creates the directory. The destructor removes the whole tree and ignores errors, so it never
// throws. Copying is deleted so that only one owner removes the tree.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "talmir-window-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Owns a posix_spawn file-actions list. Callers add opens and closes through actions() before
// run(), and the child applies them in the order they were added.
class Spawn {
 public:
  Spawn() { posix_spawn_file_actions_init(&actions_); }
  ~Spawn() { posix_spawn_file_actions_destroy(&actions_); }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  // Copies the arguments and environment because posix_spawn wants non-const char* arrays, and
  // these must stay alive through the call; both arrays end in nullptr. posix_spawn does not
  // search PATH, so args[0] must be a full path and args must not be empty. An empty `env` gives
  // the child an empty environment. posix_spawn returns its error code rather than setting errno,
  // hence strerror(rc).
  pid_t run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    for (auto& s : e) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, a[0].c_str(), &actions_, nullptr, argv.data(), envp.data());
    if (rc != 0) throw std::runtime_error("cannot start " + a[0] + ": " + std::strerror(rc));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
};

// Waits for `pid` to end; its exit code, or minus the signal that ended it.
std::optional<int> wait_for_exit(pid_t pid) {
  // WNOHANG makes waitpid return 0 while the child still runs. The result stays nullopt if it is
  // still running after kPatience, and a death by SIGTERM (15) gives -15.
  std::optional<int> code;
  eventually([&] {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
  });
  return code;
}

// --- the display -------------------------------------------------------------------------------

// A private X server. It demands a cookie, which is also what lets Tk's `send` trust it.
class XServer {
 public:
  // Writes a one-entry Xauthority file with a random 16-byte cookie, then starts Xvfb with
  // -displayfd so that the server picks a free display number itself and reports it back through a
  // pipe.
  explicit XServer(const fs::path& xvfb) {
    unsigned char cookie[16];
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(cookie), sizeof cookie);
    // One authority entry for any address and any display number: family 0xFFFF, empty
    // address, empty number, then the protocol name and the cookie, each length-prefixed.
    auto field = [](const std::string& s) {
      // Each field is prefixed by its length as two big-endian bytes: the 18-character
      // "MIT-MAGIC-COOKIE-1" gets 0x00 0x12, and an empty field is just two zero bytes.
      return std::string{char(s.size() >> 8), char(s.size() & 0xFF)} + s;
    };
    std::string entry = std::string("\xFF\xFF", 2) + field("") + field("") + field("MIT-MAGIC-COOKIE-1") +
                        field(std::string(reinterpret_cast<char*>(cookie), sizeof cookie));
    // dir_ is declared before auth_, so the directory already exists when the file is written
    // here.
    auth_ = dir_.path() / "Xauthority";
    write_file(auth_, entry);

    // Xvfb is told the write end's number, so the child must inherit that end; the read end is
    // marked close-on-exec so the child does not keep it.
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    Spawn spawn;
    // The server's own output goes to /dev/null, so it does not mix with the test's output.
    posix_spawn_file_actions_addopen(spawn.actions(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(spawn.actions(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(spawn.actions(), 2, "/dev/null", O_WRONLY, 0);
    pid_ = spawn.run({xvfb.string(), "-displayfd", std::to_string(fds[1]), "-auth", auth_.string(), "-nolisten",
                      "tcp", "-screen", "0", "800x600x24"},
                     {});
    // Closing the parent's copy of the write end lets read() see end-of-file if the server dies
    // before writing, rather than waiting out the whole poll timeout.
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    // Reads one byte at a time until a newline, end-of-file, an error, or 60 s without a byte. For
    // example, "1\n" yields display ":1".
    for (char c = 0;;) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0 ||
          read(fds[0], &c, 1) != 1)
        break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      // A constructor that throws runs no destructor, so the server is stopped here; dir_, being
      // fully constructed, is still removed.
      stop();
      throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
  }
  ~XServer() { stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  const fs::path& auth() const { return auth_; }

 private:
  // Asks politely with SIGTERM and waits up to kPatience, then uses SIGKILL and a blocking reap.
  // Resetting pid_ makes a second call do nothing.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

  // Holds the Xauthority file. The destructor body stops the server before members are destroyed,
  // so the file outlives the server.
  TempDir dir_;
  fs::path auth_;
  std::string display_;
  pid_t pid_ = 0;
};

// Either `x` and `driver` are both set, or `skip_reason` says why they are not.
struct Desk {
  std::unique_ptr<XServer> x;
  std::unique_ptr<Driver> driver;
  std::string skip_reason;
};

// One display and one driver per test process, made when a test first needs them.
std::unique_ptr<Desk> g_desk;

// Builds the desk on first use. If constructing XServer throws, `made` is discarded and g_desk
// stays empty, so a later call tries again. Without Xvfb, `x` and `driver` stay null; every caller
// that reaches for them goes through WindowTest, whose SetUp skips first.
Desk& desk() {
  if (!g_desk) {
    auto made = std::make_unique<Desk>();
    if (auto xvfb = find_program("Xvfb")) {
      made->x = std::make_unique<XServer>(*xvfb);
      made->driver = std::make_unique<Driver>(made->x->display(), made->x->auth().string());
    } else {
      made->skip_reason = "Xvfb is not installed";
    }
    g_desk = std::move(made);
  }
  return *g_desk;
}

// gtest calls TearDown once after all tests, so the driver and Xvfb are closed in a set order
// rather than left to static destruction.
class DeskTeardown : public testing::Environment {
 public:
  void TearDown() override {
    if (g_desk) {
      g_desk->driver.reset();  // before its display goes
      // Destroying the XServer stops Xvfb and removes its Xauthority directory.
      g_desk.reset();
    }
  }
};
// Registered during static initialisation, so it is in place before the tests run; gtest takes
// ownership of the object.
[[maybe_unused]] testing::Environment* const kDeskTeardown = testing::AddGlobalTestEnvironment(new DeskTeardown);

// --- the program under test --------------------------------------------------------------------

const fs::path kProgram = TALMIR_PROGRAM;
// Screenshots land here, under the build directory, and a later run overwrites them by name.
const fs::path kArtefacts = fs::path(TALMIR_BINARY_DIR) / "test-artifacts" / "window";

// One run of the program under test, with an environment and start directory chosen by the test.
// wait_ready() must come before tk(), since app_, the program's Tk name, is empty until then.
// running() and exit_code() reap the child and cache what they find.
class Program {
 public:
  struct Options {
    // The start directory; the program looks for icon.png there.
    fs::path cwd;
    // Put first on PATH, so the fake xdg-open is found before any real one.
    fs::path fake_bin;
    // Closes descriptors 0 to 2 in the child before it starts.
    bool close_std_streams = false;
    fs::path stderr_file;                // where standard error goes; empty: the test's own
    std::optional<std::string> display;  // DISPLAY ("": none); nullopt: the tests' Xvfb
  };

  // DISPLAY, XAUTHORITY and PATH are dropped from the inherited environment, so only the values
  // set below reach the program.
  explicit Program(const Options& o) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string var = *e;
      if (var.rfind("DISPLAY=", 0) == 0 || var.rfind("XAUTHORITY=", 0) == 0 || var.rfind("PATH=", 0) == 0)
        continue;
      env.push_back(var);
    }
    const char* path = std::getenv("PATH");
    // For example, fake_bin /tmp/w/bin and PATH /usr/bin give "PATH=/tmp/w/bin:/usr/bin".
    env.push_back("PATH=" + o.fake_bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    // Three cases: nullopt uses the tests' Xvfb together with its cookie; an empty string sets no
    // DISPLAY at all; any other value sets DISPLAY alone, without XAUTHORITY.
    if (!o.display) {
      env.push_back("DISPLAY=" + desk().x->display());
      env.push_back("XAUTHORITY=" + desk().x->auth().string());
    } else if (!o.display->empty()) {
      env.push_back("DISPLAY=" + *o.display);
    }
    Spawn spawn;
    // A glibc extension: only the child changes directory, never the test process.
    posix_spawn_file_actions_addchdir_np(spawn.actions(), o.cwd.c_str());
    if (o.close_std_streams)
      for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(spawn.actions(), fd);
    // Added after the closes, so when both options are set, fd 2 is reopened onto the file while 0
    // and 1 stay closed. O_TRUNC empties the file for each run that reuses it.
    if (!o.stderr_file.empty())
      posix_spawn_file_actions_addopen(spawn.actions(), 2, o.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    pid_ = spawn.run({kProgram.string()}, env);
  }
  // Kills only a child not yet reaped, because once it has been reaped its pid may belong to
  // another process.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }

  // Finds the program among the display's Tk applications and waits until its window shows.
  void wait_ready() {
    // The loop ends early if the program has died; app_ then stays empty and the check below
    // throws.
    Driver& d = *desk().driver;
    bool found = eventually([&] {
      if (!running()) return true;
      // Asks each Tk application whose name starts with "talmir" for its pid and keeps the one
      // that matches this child's, since earlier programs may also have registered names on this
      // display.
      for (const auto& name : d.split(d.eval("lsearch -all -inline -glob [winfo interps] talmir*"))) {
        try {
          if (d.eval(tcl_list({"send", name, "pid"})) == std::to_string(pid_)) {
            app_ = name;
            return true;
          }
        } catch (const std::exception&) {
          // A name left behind by an earlier program; keep looking.
        }
      }
      return false;
    });
    // Covers both a timeout and a program that exited before its name was found.
    if (!found || app_.empty()) throw std::runtime_error("the window did not appear");
    if (!eventually([&] { return tk("winfo ismapped .") == "1"; }))
      throw std::runtime_error("the window is not mapped");
    // Lets pending events and redraws finish, so the tests' first queries see the settled layout.
    tk("update");
  }

  // Runs a Tk script inside the program and returns its result.
  std::string tk(const std::string& script) { return desk().driver->eval(tcl_list({"send", app_, script})); }
  // tcl_list quotes every word, so values holding blanks, newlines or braces, such as
  // "localhost\n", reach the widget as single arguments.
  std::string tk(const std::vector<std::string>& words) { return tk(tcl_list(words)); }
  // For scripts that end the program: no answer will come.
  void tk_async(const std::string& script) {
    // The sender does not wait for a reply here, since the program may end while handling the
    // script and no answer would ever come.
    desk().driver->eval(tcl_list({"send", "-async", app_, script}));
    desk().driver->eval("update");  // delivers it: an asynchronous send leaves it in the X buffer
  }

  // A pid can be reaped only once, so the outcome is cached in exited_ and exit_code_. The exit
  // code uses the same encoding as wait_for_exit: minus the signal number for a signal death.
  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    return !exited_;
  }
  // Waits up to kPatience; nullopt means the program is still running.
  std::optional<int> exit_code() {
    eventually([&] { return !running(); });
    return exited_ ? std::optional<int>(exit_code_) : std::nullopt;
  }

  // "1.0" to "end" covers the whole contents of the Text widget, so the new value replaces
  // everything rather than being added to it.
  void set_text(const std::string& widget, const std::string& value) {
    tk({widget, "delete", "1.0", "end"});
    tk({widget, "insert", "1.0", value});
  }

  // Waits until the red failure line shows (true) or `served` says the server answers (false).
  bool failure_shows(const std::function<bool()>& served) {
    // The assignment yields true and so stops the wait; on a timeout, with neither outcome seen,
    // the result is false.
    bool failed = false;
    eventually([&] {
      if (tk("winfo exists .failure") == "1") return failed = true;
      return served();
    });
    return failed;
  }

  // Waits until the address has become the link (true) or the failure line shows (false).
  bool link_shows() {
    // A timeout also yields false, just as the failure line does.
    bool linked = false;
    eventually([&] {
      if (tk(".ip cget -foreground") == "blue") return linked = true;
      return tk("winfo exists .failure") == "1";
    });
    return linked;
  }

  // The address as plain text: grey, no hand over it, nothing bound to a click.
  void expect_unlinked() {
    EXPECT_EQ(tk(".ip cget -foreground"), "gray50");
    EXPECT_EQ(tk(".ip cget -cursor"), "");
    EXPECT_EQ(tk("bind .ip <Button-1>"), "");
  }

  // Saves what the window shows now as a PNG in the test artefacts and returns its path.
  fs::path screenshot(const std::string& name);

 private:
  pid_t pid_ = 0;
  bool exited_ = false;
  int exit_code_ = 0;
  std::string app_;
};

// Runs "update" first so pending redraws are on screen, then captures the window's rectangle,
// taken from its root position and size, as PNG bytes.
fs::path Program::screenshot(const std::string& name) {
  tk("update");
  std::string png =
      desk().driver->png_of_screen(std::stoi(tk("winfo rootx .")), std::stoi(tk("winfo rooty .")),
                                   std::stoi(tk("winfo width .")), std::stoi(tk("winfo height .")));
  fs::create_directories(kArtefacts);
  fs::path out = kArtefacts / (name + ".png");
  write_file(out, png);
  return out;
}

// --- network helpers -------------------------------------------------------------------------

std::string free_port() {
  // Binding to port 0 makes the kernel choose a free port, and getsockname reads which one it
  // chose. The socket is closed before returning, so the program can bind that port itself.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    throw std::runtime_error("no free port");
  }
  close(s);
  return std::to_string(ntohs(a.sin_port));
}

// A listening socket on 127.0.0.1, to make a port busy.
class Listener {
 public:
  // Port 0 again lets the kernel choose, and listen() keeps the port taken for as long as this
  // object lives.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = std::to_string(ntohs(a.sin_port));
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  const std::string& port() const { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};

// GET / on localhost:port; the whole answer, or empty when nothing answers.
std::string http_get_root(const std::string& port) {
  // "localhost" may resolve to both IPv6 and IPv4 addresses; each is tried in turn until one
  // yields a non-empty answer.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", port.c_str(), &hints, &found) != 0) return "";
  std::string answer;
  for (addrinfo* ai = found; ai != nullptr && answer.empty(); ai = ai->ai_next) {
    int s = socket(ai->ai_family, SOCK_STREAM, 0);
    if (s < 0) continue;
    if (connect(s, ai->ai_addr, ai->ai_addrlen) == 0) {
      // Connection: close makes the server end the connection after answering, so recv() returns 0
      // and the read loop ends.
      std::string request = "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\nConnection: close\r\n\r\n";
      // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end
      // the test process.
      if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[65536];
        for (;;) {
          pollfd p{s, POLLIN, 0};
          // Gives up after kPatience with no data, keeping whatever has arrived so far.
          if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0) break;
          ssize_t n = recv(s, buf, sizeof buf, 0);
          if (n <= 0) break;
          answer.append(buf, static_cast<size_t>(n));
        }
      }
    }
    close(s);
  }
  freeaddrinfo(found);
  return answer;
}

// --- fixture -----------------------------------------------------------------------------------

constexpr const char* IP_TEXT = ".notebook.frame2.f_bot.ip_text";
// The text fields on the "Расширенные" tab, addressed by their Tk paths.
constexpr const char* PORT_TEXT = ".notebook.frame2.f_bot.port_text";
constexpr const char* THREADS_TEXT = ".notebook.frame2.f_bot.threads_text";

// Each test gets its own work directory holding a start directory with a copy of icon.png, a
// fake-bin directory holding a recording xdg-open, and the opener's two logs.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Without Xvfb, every window test is skipped rather than failed.
    if (!desk().skip_reason.empty()) GTEST_SKIP() << desk().skip_reason;
    cwd_ = work_.path() / "start";
    fake_bin_ = work_.path() / "bin";
    browser_log_ = work_.path() / "browser.log";
    fs::create_directories(cwd_);
    fs::create_directories(fake_bin_);
    // The program looks for icon.png in its start directory, not beside itself, so each start
    // directory needs its own copy.
    fs::copy_file(kProgram.parent_path() / "icon.png", cwd_ / "icon.png");
    // The opener rewrites this file on each call with one descriptor target per line, while
    // browser_log_ only grows.
    browser_fds_ = work_.path() / "browser.fds";
    // Records what it inherited, then the call: its arguments separated by RS, one call a line.
    write_file(
        fake_bin_ / "xdg-open",
        "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + browser_fds_.string() +
            "'\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf '\\036%s' \"$a\"; done; printf '\\n'; } >> '" +
            browser_log_.string() + "'\n");
    // owner_all includes execute, so the program can run the script once it finds it on PATH.
    fs::permissions(fake_bin_ / "xdg-open", fs::perms::owner_all);
  }

  std::unique_ptr<Program> launch(bool close_std_streams = false) {
    // The two empty braces mean no stderr file and the tests' Xvfb display.
    return std::make_unique<Program>(Program::Options{cwd_, fake_bin_, close_std_streams, {}, {}});
  }
  std::unique_ptr<Program> launch_ready() {
    auto p = launch();
    p->wait_ready();
    return p;
  }

  // The browser calls so far, each as its list of arguments.
  std::vector<std::vector<std::string>> browser_calls() {
    std::vector<std::vector<std::string>> calls;
    std::string log = file_bytes(browser_log_);
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      std::vector<std::string> fields;
      std::stringstream line(log.substr(start, end - start));
      for (std::string f; std::getline(line, f, '\036');) fields.push_back(f);
      if (fields.empty() || std::to_string(fields.size() - 1) != fields[0]) throw std::runtime_error("bad log");
      calls.emplace_back(fields.begin() + 1, fields.end());
    }
    return calls;
  }
  // `before` is the number of calls already seen. The result is the call at that index, or an
  // empty list after a failed expectation on timeout.
  std::vector<std::string> next_browser_call(size_t before) {
    std::vector<std::vector<std::string>> calls;
    EXPECT_TRUE(eventually([&] { return (calls = browser_calls()).size() > before; }));
    return calls.size() > before ? calls[before] : std::vector<std::string>{};
  }

  TempDir work_;
  fs::path cwd_, fake_bin_, browser_log_, browser_fds_;
};

TEST_F(WindowTest, SettingsWindowIsLaidOutWithItsDefaults) {
  auto p = launch_ready();
  EXPECT_EQ(p->tk("wm title ."), "Сервер \"Талмир\"");
  EXPECT_THAT(p->tk("wm geometry ."), StartsWith("400x200"));
  EXPECT_EQ(p->tk("wm resizable ."), "1 1");
  EXPECT_EQ(p->tk("winfo class .notebook"), "TNotebook");
  EXPECT_EQ(p->tk(".notebook tabs"), ".notebook.frame1 .notebook.frame2");
  EXPECT_EQ(p->tk(".notebook tab 0 -text"), "Простые");
  EXPECT_EQ(p->tk(".notebook tab 1 -text"), "Расширенные");
  EXPECT_EQ(p->tk(".notebook select"), ".notebook.frame1");
  // The "Простые" tab is empty; every field lives on the second tab.
  EXPECT_EQ(p->tk("winfo children .notebook.frame1"), "");

  // Top to bottom: notebook, start, support, credit strip.
  EXPECT_EQ(p->tk("pack slaves ."), ".notebook .info_bot .support .start_button");
  EXPECT_EQ(p->tk("pack slaves .notebook.frame2"), ".notebook.frame2.f_top .notebook.frame2.f_bot");
  EXPECT_EQ(p->tk("pack slaves .notebook.frame2.f_top"),
            ".notebook.frame2.f_top.label1 .notebook.frame2.f_top.label3 .notebook.frame2.f_top.label2");
  EXPECT_EQ(p->tk("pack slaves .notebook.frame2.f_bot"),
            std::string(IP_TEXT) + " " + THREADS_TEXT + " " + PORT_TEXT);
  EXPECT_EQ(p->tk("winfo class .start_button") + " " + p->tk(".start_button cget -text"), "TButton Запуск");
  EXPECT_EQ(p->tk("winfo class .support") + " " + p->tk(".support cget -text"), "TButton Поддержка");
  EXPECT_EQ(p->tk(".info_bot.credit cget -text"), talmir::window::CREDIT_TEXT);
  EXPECT_EQ(p->tk(".info_bot.credit cget -foreground"), "blue");
  EXPECT_EQ(p->tk(".info_bot.credit cget -cursor"), "hand2");

  // label2 goes with the port and label3 with the threads, although the labels are packed label1,
  // label3, label2.
  const struct {
    const char* label;
    const char* label_text;
    const char* text;
    const char* initial;
  } fields[] = {{".notebook.frame2.f_top.label1", "IP", IP_TEXT, "localhost"},
                {".notebook.frame2.f_top.label2", "Порт", PORT_TEXT, "8080"},
                {".notebook.frame2.f_top.label3", "Потоки", THREADS_TEXT, "4"}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(p->tk({f.label, "cget", "-text"}), f.label_text);
    EXPECT_EQ(p->tk({"winfo", "class", f.text}), "Text");
    EXPECT_EQ(p->tk({f.text, "get", "1.0", "end-1c"}), f.initial);
    // One line high and 40 characters wide.
    EXPECT_EQ(p->tk({f.text, "cget", "-height"}) + "x" + p->tk({f.text, "cget", "-width"}), "1x40");
  }

  // One capture of the default tab, then one of the tab with the fields.
  fs::path shot = p->screenshot("settings");
  p->tk(".notebook select .notebook.frame2");
  fs::path fields_shot = p->screenshot("settings-fields");
  std::cout << "screenshots: " << shot << " " << fields_shot << "\n";
}

TEST_F(WindowTest, StartServesTheUploadPageFromTheProgramDirectoryAndStopExitsZero) {
  auto p = launch_ready();
  // Any free port, so that starting the server succeeds.
  std::string port = free_port();
  p->set_text(PORT_TEXT, port);
  p->tk(".start_button invoke");

  EXPECT_EQ(p->tk(".start_button cget -text"), "Стоп");
  ASSERT_TRUE(p->link_shows()) << p->tk(".failure cget -text");
  EXPECT_EQ(p->tk(".ip cget -text"), "http://localhost:" + port);
  EXPECT_EQ(p->tk(".ip cget -foreground"), "blue");
  EXPECT_EQ(p->tk(".ip cget -cursor"), "hand2");
  // The link stands directly above "Стоп"; the notebook and the fields are gone.
  EXPECT_EQ(p->tk("pack slaves ."), ".info_bot .support .start_button .ip");
  // An empty manager means the widget is no longer packed anywhere.
  for (const char* w : {IP_TEXT, PORT_TEXT, THREADS_TEXT, ".notebook.frame2.f_top.label1",
                        ".notebook.frame2.f_top.label2", ".notebook.frame2.f_top.label3"})
    EXPECT_EQ(p->tk({"winfo", "manager", w}), "") << w;

  std::string answer;
  // The `served` lambda polls GET / until something answers, unless the failure line shows first.
  bool failed = p->failure_shows([&] { return !(answer = http_get_root(port)).empty(); });
  ASSERT_FALSE(failed) << p->tk(".failure cget -text");
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(answer, HasSubstr("Талмир - инструмент для сравнения текстов и таблиц"));
  EXPECT_THAT(answer, HasSubstr("name=\"original\""));
  // The icon was found in the start directory, but the server works beside the program.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(p->pid()) + "/cwd"),
            fs::canonical(kProgram.parent_path()));
  std::cout << "screenshot: " << p->screenshot("serving") << "\n";

  // The browser may outlive the program: it must hold nothing of it, least of all the
  // server's socket, beyond the standard streams.
  p->tk("event generate .ip <Button-1>");
  EXPECT_THAT(next_browser_call(0), testing::ElementsAre("http://localhost:" + port));
  std::set<std::string> standard, own;
  // Sorts the program's open descriptors into the standard streams (0 to 2) and all the others, by
  // the targets their links point to.
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(p->pid()) + "/fd")) {
    std::error_code ec;
    std::string target = fs::read_symlink(fd.path(), ec).string();
    // A descriptor may close while the directory is being listed.
    if (ec) continue;
    (std::stoi(fd.path().filename().string()) <= 2 ? standard : own).insert(target);
  }
  // The server's listening socket, among others, is held by the program itself.
  EXPECT_THAT(own, testing::Contains(testing::StartsWith("socket:")));
  std::stringstream inherited(file_bytes(browser_fds_));
  // Each target the opener inherited must be a standard stream of the program or none of the
  // program's other descriptors; an inherited "socket:" target that the program also holds fails
  // here.
  for (std::string target; std::getline(inherited, target);)
    EXPECT_TRUE(standard.count(target) != 0 || own.count(target) == 0) << target;

  // "Стоп" ends the program, so it is sent without waiting for an answer.
  p->tk_async(".start_button invoke");
  EXPECT_EQ(p->exit_code(), 0);
}

// Port 0: the server takes a free port, and the link shows that one.
TEST_F(WindowTest, PortZeroLinksThePortTheServerTook) {
  auto p = launch_ready();
  p->set_text(PORT_TEXT, "0");
  p->tk(".start_button invoke");
  ASSERT_TRUE(p->link_shows()) << p->tk(".failure cget -text");
  const std::string link = p->tk(".ip cget -text");
  ASSERT_THAT(link, StartsWith("http://localhost:"));
  const std::string port = link.substr(std::string("http://localhost:").size());
  EXPECT_NE(port, "0");
  EXPECT_THAT(http_get_root(port), StartsWith("HTTP/1.1 200"));
  p->tk("event generate .ip <Button-1>");
  EXPECT_THAT(next_browser_call(0), testing::ElementsAre(link));
  p->tk_async(".start_button invoke");
  EXPECT_EQ(p->exit_code(), 0);
}

TEST_F(WindowTest, ClosingTheWindowExitsZero) {
  auto p = launch_ready();
  // The program ends when its main window goes, so no answer is awaited.
  p->tk_async("destroy .");
  EXPECT_EQ(p->exit_code(), 0);
}

struct LinkCase {
  const char* name;
  std::string host, port, link;
};
// gtest prints a parameter through this, so a failure names the case.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTest : public WindowTest, public testing::WithParamInterface<LinkCase> {};

// Ports that are not numbers keep these runs from listening anywhere.
INSTANTIATE_TEST_SUITE_P(
    AsTyped, LinkTest,
    testing::Values(LinkCase{"loopback_address", "127.0.0.1", "no-port", "http://localhost:no-port"},
                    LinkCase{"all_interfaces", "0.0.0.0", "no-port", "http://0.0.0.0:no-port"},
                    LinkCase{"leading_blank", " localhost", "no-port", "http:// localhost:no-port"},
                    LinkCase{"upper_case", "LOCALHOST", "no-port", "http://LOCALHOST:no-port"},
                    LinkCase{"enter_pressed", "localhost\n", "80\n80", "http://localhost\n:80\n80"},
                    LinkCase{"cyrillic", "сервер.рф", "порт", "http://сервер.рф:порт"}),
    [](const testing::TestParamInfo<LinkCase>& test) { return std::string(test.param.name); });

// None of these can be served: the address stays as typed, as plain text.
TEST_P(LinkTest, LinkIsBuiltFromTheTextsAsTyped) {
  auto p = launch_ready();
  p->set_text(IP_TEXT, GetParam().host);
  p->set_text(PORT_TEXT, GetParam().port);
  p->tk(".start_button invoke");
  // Checked right after the click and again once the failure shows, so the text is as typed both
  // before and after the server's answer.
  EXPECT_EQ(p->tk(".ip cget -text"), GetParam().link);
  // link_shows() returns false once the failure line appears.
  ASSERT_FALSE(p->link_shows());
  EXPECT_EQ(p->tk(".ip cget -text"), GetParam().link);
  p->expect_unlinked();
}

struct FailureCase {
  const char* name;
  // A function of the Listener, so that "port_in_use" can return the port that Listener holds
  // busy; the other cases ignore it.
  std::function<std::string(const Listener&)> port;
  std::string threads;
  // Built from the port actually used, which only "port_in_use" knows in advance.
  std::function<std::string(const std::string& port)> reason;
  std::string host = "127.0.0.1";
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public WindowTest, public testing::WithParamInterface<FailureCase> {};

INSTANTIATE_TEST_SUITE_P(
    ServerCannotStart, FailureTest,
    testing::Values(FailureCase{"port_not_a_number", [](const Listener&) { return std::string("80a"); }, "4",
                                [](const std::string&) {
                                  return std::string("неверный порт «80a»: нужно число от 0 до 65535");
                                }},
                    FailureCase{"port_in_use", [](const Listener& busy) { return busy.port(); }, "4",
                                [](const std::string& port) { return "порт " + port + " уже занят"; }},
                    // The thread count reaches the server as typed, too.
                    FailureCase{"threads_not_a_number", [](const Listener&) { return free_port(); }, "4\n",
                                [](const std::string&) {
                                  return std::string("неверное число потоков «4\n»: нужно число от 1 до 1024");
                                }},
                    FailureCase{
                        "unknown_host", [](const Listener&) { return free_port(); }, "4",
                        [](const std::string&) { return std::string("неизвестный адрес «нет.такого.хоста.»"); },
                        "нет.такого.хоста."}),
    [](const testing::TestParamInfo<FailureCase>& test) { return std::string(test.param.name); });

TEST_P(FailureTest, ShowsTheReasonInRedUnderTheLink) {
  // Made before the program starts, so its port is already taken when the server tries it.
  Listener busy;
  std::string port = GetParam().port(busy);
  auto p = launch_ready();
  p->set_text(IP_TEXT, GetParam().host);
  p->set_text(PORT_TEXT, port);
  p->set_text(THREADS_TEXT, GetParam().threads);
  p->tk(".start_button invoke");
  // `served` never answers, so only the failure line ends the wait.
  ASSERT_TRUE(p->failure_shows([] { return false; }));
  EXPECT_EQ(p->tk(".failure cget -text"), "Сервер не запущен: " + GetParam().reason(port));
  EXPECT_EQ(p->tk(".failure cget -foreground"), "red");
  // Still the Serving layout, with the reason between the address and "Стоп"; the address is no
  // link, since nothing answers there.
  EXPECT_EQ(p->tk("pack slaves ."), ".info_bot .support .start_button .failure .ip");
  const std::string host = GetParam().host == "127.0.0.1" ? "localhost" : GetParam().host;
  EXPECT_EQ(p->tk(".ip cget -text"), "http://" + host + ":" + port);
  p->expect_unlinked();
  p->tk("event generate .ip <Button-1>");
  // The failure keeps the program in its serving state, with "Стоп" still offered.
  EXPECT_EQ(p->tk(".start_button cget -text"), "Стоп");
  std::cout << "screenshot: " << p->screenshot(std::string("failure-") + GetParam().name) << "\n";
  // Lets the program handle the click before the log is checked.
  p->tk("update");
  EXPECT_TRUE(browser_calls().empty());  // the click on the plain address opened nothing
  p->tk_async(".start_button invoke");
  EXPECT_EQ(p->exit_code(), 0);
}

struct IconCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* reason;  // what the operator is told, after the icon's path
};
void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

class IconTest : public WindowTest, public testing::WithParamInterface<IconCase> {};

INSTANTIATE_TEST_SUITE_P(
    Unusable, IconTest,
    testing::Values(IconCase{"missing", [](const fs::path& icon) { fs::remove(icon); },
                             ": программу запускают из каталога, где лежит icon.png"},
                    IconCase{"not_an_image", [](const fs::path& icon) { write_file(icon, "not a picture\n"); },
                             " не читается как изображение PNG"},
                    IconCase{"empty", [](const fs::path& icon) { write_file(icon, ""); },
                             " не читается как изображение PNG"},
                    IconCase{"truncated",
                             [](const fs::path& icon) { write_file(icon, file_bytes(icon).substr(0, 40)); },
                             " не читается как изображение PNG"},
                    IconCase{"a_directory",
                             [](const fs::path& icon) {
                               // A directory now stands where the icon was, under the same name.
                               fs::remove(icon);
                               fs::create_directory(icon);
                             },
                             " не читается как изображение PNG"}),
    [](const testing::TestParamInfo<IconCase>& test) { return std::string(test.param.name); });

// The icon lies beside the program all the same: only the start directory counts. The operator is
// told why in one line.
TEST_P(IconTest, EndsTheProgramWithExitCodeOneAndSaysWhy) {
  // The icon beside the program exists, so the failure can come only from the start directory.
  ASSERT_TRUE(fs::exists(kProgram.parent_path() / "icon.png"));
  GetParam().make(cwd_ / "icon.png");
  const fs::path err = work_.path() / "stderr";
  // No wait_ready(): the program is expected to end before it shows a window.
  Program p({cwd_, fake_bin_, false, err, {}});
  EXPECT_EQ(p.exit_code(), 1);
  const std::string icon = "«" + (cwd_ / "icon.png").string() + "»";
  const bool missing = std::string(GetParam().name) == "missing";
  // A missing file and an unreadable one start with different words; both then quote the full path
  // in «».
  EXPECT_EQ(file_bytes(err), std::string("talmir: ") + (missing ? "нет файла значка " : "файл значка ") + icon +
                                 GetParam().reason + "\n");
}

// Without a display there is no window to show: the operator is told so in one line. No Xvfb is
// needed for that.
TEST(NoDisplay, EndsTheProgramWithExitCodeOneAndSaysWhy) {
  // A plain test, not WindowTest: each case sets its own display, so desk() and Xvfb are never
  // touched.
  TempDir work;
  const fs::path cwd = work.path() / "start", err = work.path() / "stderr";
  fs::create_directories(cwd);
  fs::copy_file(kProgram.parent_path() / "icon.png", cwd / "icon.png");
  const struct {
    std::string display, message;
  } cases[] = {
      {"", "talmir: нет дисплея: переменная DISPLAY не задана\n"},
      // A display nobody serves, with the library's own words after the place.
      {":65000",
       "talmir: не удалось открыть окно на дисплее «:65000» (couldn't connect to display \":65000\")\n"},
  };
  for (const auto& c : cases) {
    // The work directory serves as the fake bin; stderr is truncated by each run, so each message
    // is read alone.
    Program p({cwd, work.path(), false, err, c.display});
    EXPECT_EQ(p.exit_code(), 1) << c.display;
    EXPECT_EQ(file_bytes(err), c.message) << c.display;
  }
}

TEST_F(WindowTest, BrowserGetsEachAddressAsOneArgumentInBothStates) {
  auto p = launch_ready();
  // The credit strip and the support button both work before the server starts.
  p->tk("event generate .info_bot.credit <Button-1>");
  EXPECT_THAT(next_browser_call(0), testing::ElementsAre(talmir::window::CREDIT_URL));
  p->tk(".support invoke");
  EXPECT_THAT(next_browser_call(1), testing::ElementsAre(talmir::window::SUPPORT_URL));

  // Port 0 makes the server take a free port, so it starts and the link appears.
  p->set_text(PORT_TEXT, "0");
  p->tk(".start_button invoke");
  ASSERT_TRUE(p->link_shows()) << p->tk(".failure cget -text");
  // The click reads the label as it is now; blanks and quotes would be split or read by a shell.
  p->tk(".ip configure -text {http://a b'c:1 \"2\"}");
  p->tk("event generate .ip <Button-1>");
  EXPECT_THAT(next_browser_call(2), testing::ElementsAre("http://a b'c:1 \"2\""));
  // A second text shows that each click reads the label again and keeps nothing from before.
  p->tk(".ip configure -text http://elsewhere:1");
  p->tk("event generate .ip <Button-1>");
  EXPECT_THAT(next_browser_call(3), testing::ElementsAre("http://elsewhere:1"));
  // The support button still opens its address while the server is running.
  p->tk(".support invoke");
  EXPECT_THAT(next_browser_call(4), testing::ElementsAre(talmir::window::SUPPORT_URL));
}

TEST_F(WindowTest, MissingStandardStreamsAreBoundToTheNullDevice) {
  auto p = launch(/*close_std_streams=*/true);
  p->wait_ready();
  // The program's descriptors 0 to 2 were closed at spawn; each must now point at /dev/null.
  for (int fd = 0; fd <= 2; ++fd)
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(p->pid()) + "/fd/" + std::to_string(fd)), "/dev/null")
        << "descriptor " << fd;
}

}  // namespace
