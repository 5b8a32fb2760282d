/*
 * Turns what the operator typed into a port or thread count and builds the Russian sentences
 * saying why the server or window did not start. Both readers go through one strict decimal parser
 * and throw TypedValueError with the typed text quoted in «». The failure and window messages are
 * plain string builders with no state.
 */
#include "window/operator.hpp"

#include <optional>

namespace talmir::window {
namespace {

// Decimal digits only, nothing around them, within [lo, hi].
std::optional<long> parse_number(const std::string& text, long lo, long hi) {
  // The nine-digit cap keeps v below 10^9, so the accumulation cannot overflow a long before the
  // range check. Empty text is refused here.
  if (text.empty() || text.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : text) {
    // Any sign, space or other character fails, so "+80", " 80" and "8 0" are all rejected.
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // Leading zeros pass, for example "00080" gives 80. "65536" parses fully to 65536 and then fails
  // here against hi 65535.
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::string quoted(const std::string& s) { return "«" + s + "»"; }

}  // namespace

std::uint16_t read_port(const std::string& typed) {
  const auto port = parse_number(typed, 0, 65535);
  if (!port) throw TypedValueError("неверный порт " + quoted(typed) + ": нужно число от 0 до 65535");
  return static_cast<std::uint16_t>(*port);
}

std::size_t read_threads(const std::string& typed) {
  const auto threads = parse_number(typed, 1, static_cast<long>(kMaxThreads));
  if (!threads)
    throw TypedValueError("неверное число потоков " + quoted(typed) + ": нужно число от 1 до " +
                          std::to_string(kMaxThreads));
  return static_cast<std::size_t>(*threads);
}

std::string failure_reason(const wsgitest::ServeError& e, const std::string& host,
                           const std::string& typed_port) {
  using Kind = wsgitest::ServeError::Kind;
  switch (e.kind()) {
    case Kind::UnknownHost:
      return "неизвестный адрес " + quoted(host);
    case Kind::PortInUse:
      return "порт " + typed_port + " уже занят";
    case Kind::NoRights:
      return "нет прав открыть порт " + typed_port;
    case Kind::NotThisMachine:
      return "адрес " + quoted(host) + " не принадлежит этому компьютеру";
    case Kind::CannotListen:
      return "не удалось открыть " + quoted(host + ":" + typed_port) + " (код ошибки " +
             std::to_string(e.error_number()) + ")";
    // Breaks out to the shared message after the switch, which also serves any kind value not
    // named here.
    case Kind::StoppedAccepting:
      break;
  }
  return "сервер перестал принимать соединения";
}

std::string no_start_directory() { return "не удалось узнать каталог, из которого запущена программа"; }

std::string icon_missing(const std::string& icon) {
  return "нет файла значка " + quoted(icon) + ": программу запускают из каталога, где лежит icon.png";
}

std::string icon_unusable(const std::string& icon) {
  return "файл значка " + quoted(icon) + " не читается как изображение PNG";
}

std::string no_display(const char* display, const std::string& detail) {
  // With DISPLAY unset or empty, Tk's detail is dropped and a fixed sentence is returned.
  if (display == nullptr || *display == '\0') return "нет дисплея: переменная DISPLAY не задана";
  return "не удалось открыть окно на дисплее " + quoted(display) + " (" + detail + ")";
}

std::string no_window(const std::string& detail) { return "не удалось открыть окно (" + detail + ")"; }

}  // namespace talmir::window
