#include "window/control.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "web/allocator.hpp"
#include "web/serve.hpp"
#include "web/wsgitest.hpp"
#include "window/browser.hpp"
#include "window/operator.hpp"
#include "window/settings.hpp"

namespace talmir::window {
namespace {

// Widget paths; the names are the ones the operator-facing layout is described with.
constexpr const char* SERV_SETTINGS = ".";
constexpr const char* NOTEBOOK = ".notebook";
constexpr const char* FRAME1 = ".notebook.frame1";
constexpr const char* FRAME2 = ".notebook.frame2";
constexpr const char* F_TOP = ".notebook.frame2.f_top";
constexpr const char* F_BOT = ".notebook.frame2.f_bot";
constexpr const char* INFO_BOT = ".info_bot";
constexpr const char* CREDIT = ".info_bot.credit";
constexpr const char* SUPPORT = ".support";
constexpr const char* START_BUTTON = ".start_button";
constexpr const char* LABEL1 = ".notebook.frame2.f_top.label1";
constexpr const char* LABEL2 = ".notebook.frame2.f_top.label2";
constexpr const char* LABEL3 = ".notebook.frame2.f_top.label3";
constexpr const char* IP_TEXT = ".notebook.frame2.f_bot.ip_text";
constexpr const char* PORT_TEXT = ".notebook.frame2.f_bot.port_text";
constexpr const char* THREADS_TEXT = ".notebook.frame2.f_bot.threads_text";
constexpr const char* IP = ".ip";
constexpr const char* FAILURE = ".failure";

constexpr std::string_view START_TEXT = "Запуск";
constexpr std::string_view STOP_TEXT = "Стоп";
constexpr std::string_view FAILURE_PREFIX = "Сервер не запущен: ";
// The address while the server is starting, and for good when it did not start: plain text.
constexpr const char* UNLINKED_COLOUR = "gray50";

Tcl_Interp* g_interp = nullptr;
Tcl_ThreadId g_main_thread{};
Tcl_Encoding g_utf8 = nullptr;
bool g_workdir_ready = false;

// Tcl keeps text in its own variant of UTF-8 (NUL and characters beyond the BMP are spelled
// differently), so every text crossing the boundary is converted.
Tcl_Obj* to_tcl(std::string_view text) {
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(g_utf8, text.data(), static_cast<int>(text.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

std::string from_tcl(Tcl_Obj* obj) {
  int length = 0;
  const char* internal = Tcl_GetStringFromObj(obj, &length);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(g_utf8, internal, length, &ds);
  std::string text(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return text;
}

// One word of a command: a text or a ready Tcl value.
struct Word {
  Tcl_Obj* obj;
  Word(std::string_view text) : obj(to_tcl(text)) {}
  Word(const char* text) : obj(to_tcl(text)) {}
  Word(const std::string& text) : obj(to_tcl(text)) {}
  Word(Tcl_Obj* value) : obj(value) {}
};

// Runs one command given word by word, so no value is ever parsed as script; returns its result.
std::string tk(std::initializer_list<Word> words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Word& w : words) {
    Tcl_IncrRefCount(w.obj);
    objv.push_back(w.obj);
  }
  int rc = Tcl_EvalObjv(g_interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  std::string result = from_tcl(Tcl_GetObjResult(g_interp));
  if (rc != TCL_OK) throw std::runtime_error(result);
  return result;
}

// Builds a script-free binding: the list of words, quoted by Tcl itself.
Tcl_Obj* command_list(std::initializer_list<Word> words) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const Word& w : words) Tcl_ListObjAppendElement(nullptr, list, w.obj);
  return list;
}

// --- the server thread's outcome, carried to the main thread -------------------------------

std::mutex g_outcome_mutex;
std::string g_failure_reason;
int g_bound_port = 0;
std::string g_site_prefix;  // the address without its port, as the link shows it

// Makes the address a link (blue, a hand over it, a click opens it) or plain grey text.
void show_address(bool link) {
  if (tk({"winfo", "exists", IP}) != "1") return;
  tk({IP, "configure", "-foreground", link ? "blue" : UNLINKED_COLOUR, "-cursor", link ? "hand2" : ""});
  // The handler reads the label when clicked, not the address as it was when made.
  tk({"bind", IP, "<Button-1>", link ? "::talmir::callback [.ip cget -text]" : ""});
}

void show_failure(const std::string& reason) {
  if (tk({"winfo", "exists", IP}) != "1") return;
  show_address(false);
  tk({"ttk::label", FAILURE, "-text", std::string(FAILURE_PREFIX) + reason, "-foreground", "red", "-wraplength",
      "380"});
  tk({"pack", FAILURE, "-side", "bottom", "-fill", "both", "-before", IP});
}

void show_started(int port) {
  if (tk({"winfo", "exists", IP}) != "1") return;
  std::string prefix;
  {
    std::lock_guard<std::mutex> lock(g_outcome_mutex);
    prefix = g_site_prefix;
  }
  tk({IP, "configure", "-text", prefix + ":" + std::to_string(port)});
  show_address(true);
}

int failure_event(Tcl_Event*, int) {
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(g_outcome_mutex);
    reason = g_failure_reason;
  }
  try {
    show_failure(reason);
  } catch (const std::exception&) {
    // The window is going away; there is nobody left to tell.
  }
  return 1;
}

int started_event(Tcl_Event*, int) {
  int port = 0;
  {
    std::lock_guard<std::mutex> lock(g_outcome_mutex);
    port = g_bound_port;
  }
  try {
    show_started(port);
  } catch (const std::exception&) {
  }
  return 1;
}

void queue_event(Tcl_EventProc* proc) {
  auto* event = static_cast<Tcl_Event*>(static_cast<void*>(Tcl_Alloc(sizeof(Tcl_Event))));
  event->proc = proc;
  event->nextPtr = nullptr;
  Tcl_ThreadQueueEvent(g_main_thread, event, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(g_main_thread);
}

void report_failure(std::string reason) {
  {
    std::lock_guard<std::mutex> lock(g_outcome_mutex);
    g_failure_reason = std::move(reason);
  }
  queue_event(failure_event);
}

void report_started(int port) {
  {
    std::lock_guard<std::mutex> lock(g_outcome_mutex);
    g_bound_port = port;
  }
  queue_event(started_event);
}

// --- the server thread ----------------------------------------------------------------------

// Binds on this thread, tells the window the port it took (or why it could not), then serves.
void run(const std::string& host, const std::string& typed_port, std::uint16_t port, std::size_t threads) {
  std::unique_ptr<wsgitest::Server> server;
  try {
    // An empty prefix, and the scheme the application is told is "https": the server itself speaks
    // plain HTTP, behind whatever the operator puts in front of it.
    server = std::make_unique<wsgitest::Server>(wsgitest::app(), host, port, threads, wsgitest::ServerSettings{},
                                                "", "https");
  } catch (const wsgitest::ServeError& e) {
    report_failure(failure_reason(e, host, typed_port));
    return;
  } catch (const std::exception&) {
    report_failure("не удалось подготовить сервер к работе");
    return;
  } catch (...) {
    report_failure("неизвестная ошибка");
    return;
  }
  report_started(server->port());
  try {
    server->run();
    report_failure("сервер перестал принимать соединения");
  } catch (const wsgitest::ServeError& e) {
    report_failure(failure_reason(e, host, typed_port));
  } catch (const std::exception&) {
    report_failure("сервер остановился из-за внутренней ошибки");
  } catch (...) {
    report_failure("сервер остановился из-за неизвестной ошибки");
  }
}

// --- commands -------------------------------------------------------------------------------

void start() {
  if (tk({START_BUTTON, "cget", "-text"}) != START_TEXT) {
    tk({"destroy", SERV_SETTINGS});
    finish(0);
  }
  tk({START_BUTTON, "configure", "-text", STOP_TEXT});
  for (const char* w : {PORT_TEXT, IP_TEXT, THREADS_TEXT, LABEL1, LABEL2, LABEL3, NOTEBOOK})
    tk({"pack", "forget", w});
  // Taken whole, as typed, and judged below once the address shows.
  std::string hostconfig = tk({IP_TEXT, "get", "1.0", "end-1c"});
  std::string portconfig = tk({PORT_TEXT, "get", "1.0", "end-1c"});
  std::string threads_num = tk({THREADS_TEXT, "get", "1.0", "end-1c"});

  const std::string siteprefix =
      (hostconfig == "127.0.0.1" || hostconfig == "localhost") ? "http://localhost" : "http://" + hostconfig;
  {
    std::lock_guard<std::mutex> lock(g_outcome_mutex);
    g_site_prefix = siteprefix;
  }
  // The address as typed, plain, until the server says it listens: then it becomes the link,
  // with the port the server took (which differs from the typed one for port 0).
  tk({"ttk::label", IP, "-text", siteprefix + ":" + portconfig, "-foreground", UNLINKED_COLOUR});
  tk({"pack", IP, "-side", "bottom", "-fill", "both"});

  if (!g_workdir_ready) return report_failure("не удалось подготовить сервер к работе");
  std::uint16_t port = 0;
  std::size_t threads = 0;
  try {
    port = read_port(portconfig);
    threads = read_threads(threads_num);
  } catch (const TypedValueError& e) {
    return report_failure(e.what());
  }
  // Process-wide settings belong to the program, on its main thread, before the server exists:
  // the allocator's pools and the comparison jobs at once follow the thread count.
  wsgitest::tune_allocator(threads);
  wsgitest::app().set_job_workers(threads);
  std::thread p(run, hostconfig, portconfig, port, threads);
  p.detach();
}

// Runs a command's body; a C++ failure becomes a Tcl error instead of crossing the C boundary.
template <class Body>
int guarded(Tcl_Interp* interp, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, to_tcl(e.what()));
    return TCL_ERROR;
  }
  return TCL_OK;
}

template <void (*Action)(const std::string&)>
int with_url(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "url");
    return TCL_ERROR;
  }
  return guarded(interp, [&] { Action(from_tcl(objv[1])); });
}

template <void (*Action)()>
int no_args(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  return guarded(interp, Action);
}

void support() { callback(SUPPORT_URL); }

}  // namespace

void finish(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void build(Tcl_Interp* interp, const std::filesystem::path& iconpath, bool workdir_ready) {
  g_interp = interp;
  g_main_thread = Tcl_GetCurrentThread();
  g_utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  if (g_utf8 == nullptr) throw std::runtime_error("no utf-8 encoding");
  g_workdir_ready = workdir_ready;

  tk({"namespace", "eval", "::talmir", ""});
  Tcl_CreateObjCommand(interp, "::talmir::start", no_args<start>, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::talmir::support", no_args<support>, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::talmir::callback", with_url<callback>, nullptr, nullptr);

  // The icon is read here, not by Tk, so that its path never passes through Tcl's idea of
  // the file-system encoding.
  std::error_code ec;
  // A path that cannot be looked at (no rights on its folder) is there as far as anyone knows:
  // it is reported as unusable below, not as missing.
  if (!std::filesystem::exists(iconpath, ec) && !ec) throw CannotOpen(icon_missing(iconpath.string()));
  std::string icon;
  try {
    std::ifstream file(iconpath, std::ios::binary);
    if (file.is_open()) icon.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad()) icon.clear();
  } catch (const std::exception&) {
    icon.clear();  // a directory, or a read that failed half way
  }
  if (icon.empty() || icon.size() > static_cast<size_t>(INT_MAX))
    throw CannotOpen(icon_unusable(iconpath.string()));
  Tcl_Obj* icon_data =
      Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  try {
    tk({"image", "create", "photo", "::talmir::icon", "-data", icon_data});
  } catch (const std::runtime_error&) {
    throw CannotOpen(icon_unusable(iconpath.string()));
  }
  tk({"wm", "iconphoto", SERV_SETTINGS, "::talmir::icon"});
  tk({"wm", "title", SERV_SETTINGS, "Сервер \"Талмир\""});
  tk({"wm", "geometry", SERV_SETTINGS, "400x200"});
  tk({"wm", "resizable", SERV_SETTINGS, "1", "1"});

  tk({"ttk::notebook", NOTEBOOK});
  tk({"ttk::frame", FRAME1});
  tk({"ttk::frame", FRAME2});
  tk({NOTEBOOK, "add", FRAME1, "-text", "Простые"});
  tk({NOTEBOOK, "add", FRAME2, "-text", "Расширенные"});
  tk({"pack", NOTEBOOK, "-side", "top", "-expand", "1", "-fill", "both"});
  tk({"frame", F_TOP});
  tk({"frame", F_BOT});

  tk({"frame", INFO_BOT});
  tk({"pack", INFO_BOT, "-side", "bottom"});
  tk({"ttk::label", CREDIT, "-text", CREDIT_TEXT, "-foreground", "blue", "-cursor", "hand2"});
  tk({"pack", CREDIT, "-side", "bottom", "-fill", "both"});
  tk({"bind", CREDIT, "<Button-1>", command_list({"::talmir::callback", CREDIT_URL})});

  tk({"ttk::button", SUPPORT, "-text", "Поддержка", "-command", "::talmir::support"});
  tk({"pack", SUPPORT, "-side", "bottom", "-fill", "both"});
  tk({"ttk::button", START_BUTTON, "-text", START_TEXT, "-command", "::talmir::start"});
  tk({"pack", START_BUTTON, "-side", "bottom", "-fill", "both"});

  const struct {
    const char* label;
    const char* label_text;
    const char* text;
    const char* initial;
  } fields[] = {{LABEL1, "IP", IP_TEXT, "localhost"},
                {LABEL2, "Порт", PORT_TEXT, "8080"},
                {LABEL3, "Потоки", THREADS_TEXT, "4"}};
  for (const auto& f : fields) {
    tk({"ttk::label", f.label, "-text", f.label_text});
    tk({"text", f.text, "-height", "1", "-width", "40"});
    tk({f.text, "insert", "1.0", f.initial});
  }

  tk({"pack", F_TOP, "-side", "left"});
  tk({"pack", F_BOT, "-side", "right"});
  tk({"pack", LABEL1, "-side", "top", "-fill", "both"});
  tk({"pack", LABEL3, "-side", "bottom", "-fill", "both"});
  tk({"pack", LABEL2, "-side", "bottom", "-fill", "both"});
  tk({"pack", IP_TEXT, "-side", "top", "-fill", "both"});
  tk({"pack", THREADS_TEXT, "-side", "bottom", "-fill", "both"});
  tk({"pack", PORT_TEXT, "-side", "bottom", "-fill", "both"});
}

}  // namespace talmir::window
