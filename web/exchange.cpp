#include "web/detail/exchange.hpp"

#include <algorithm>
#include <future>

#include "web/detail/ascii.hpp"
#include "web/detail/gzip.hpp"
#include "web/detail/multipart.hpp"
#include "web/pages.hpp"

namespace talmir::wsgitest::detail {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii::lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
}

}  // namespace

std::string target_path(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos && target[0] != '/') {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() + 0 && hex_value(target[i + 1]) >= 0 &&
        hex_value(target[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2])));
      i += 2;
    } else {
      path.push_back(target[i]);
    }
  }
  return path;
}

std::optional<std::string> below_mount(const std::string& mount_point, const std::string& path) {
  if (mount_point.empty()) return path;
  if (path.compare(0, mount_point.size(), mount_point) != 0) return std::nullopt;
  std::string rest = path.substr(mount_point.size());
  if (rest.empty()) return std::string("/");
  if (rest[0] != '/') return std::nullopt;
  return rest;
}

bool compressible(std::string_view content_type) {
  return content_type.substr(0, 5) == "text/" || content_type.substr(0, 21) == "application/xhtml+xml";
}

Response page(int status) {
  Response r;
  r.status = status;
  r.body = error_page(status);
  return r;
}

Answer serialize(Response r, bool head, bool gzipped, bool keep_alive) {
  Answer a;
  a.close = !keep_alive;
  const bool text = compressible(r.content_type);
  a.head = status_line(r.status);
  a.head += "Content-Type: " + r.content_type + "\r\n";
  for (const auto& [name, value] : r.headers) {
    // The length is the server's to state (HEAD's comes from the body a GET would carry); the
    // application's own connection handling has no say over this one.
    if (ascii::iequals(name, "Content-Length") || ascii::iequals(name, "Connection") ||
        ascii::iequals(name, "Transfer-Encoding") || ascii::iequals(name, "Content-Type"))
      continue;
    a.head += name + ": " + value + "\r\n";
  }
  if (gzipped) a.head += "Content-Encoding: gzip\r\n";
  if (text) a.head += "Vary: Accept-Encoding\r\n";
  a.head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  a.head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!head) a.body = std::move(r.body);
  a.charge = std::move(r.charge);
  return a;
}

Server::AsyncHandler replying_at_once(Server::Handler handler) {
  return [handler = std::move(handler)](Request r, Server::Reply reply) { reply(handler(r)); };
}

namespace {

// The bare status, for when not even a small page can be built (memory exhausted).
Answer bare_500() {
  Answer a;
  a.head = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  a.close = true;
  return a;
}

}  // namespace

// One request between the handler's call and its answer: what the rest of the step needs of the
// request, and `done`, called once. Dropped unanswered (the handler lost its reply), it answers the
// 500 page itself.
struct Exchange::Pending {
  Exchange& exchange;
  Done done;
  bool head = false;
  bool gzip_accepted = false;
  bool comparison = false;
  std::atomic<bool> keep_alive{false};  // a failure before the reply turns it off
  std::atomic<bool> answered{false};

  Pending(Exchange& e, Done d, const Work& w)
      : exchange(e),
        done(std::move(d)),
        head(w.head),
        gzip_accepted(w.gzip_accepted),
        comparison(w.method == "POST"),
        keep_alive(w.keep_alive) {}
  ~Pending() {
    if (answered.load()) return;
    keep_alive = false;
    try {
      exchange.finish(*this, page(500));
    } catch (...) {
      // No memory even for the page.
      answered = true;
      try {
        done(bare_500());
      } catch (...) {
      }
    }
  }
};

void Exchange::finish(Pending& p, Response r) noexcept {
  if (p.answered.exchange(true)) return;
  Answer a;
  try {
    const bool gzipped = p.gzip_accepted && compress(r, p.comparison);
    a = serialize(std::move(r), p.head, gzipped, p.keep_alive.load());
  } catch (...) {
    try {
      a = serialize(page(500), p.head, false, false);
    } catch (...) {
      a = bare_500();
    }
  }
  try {
    p.done(std::move(a));
  } catch (...) {
  }
}

void Exchange::answer(Work w, Done done) noexcept {
  std::shared_ptr<Pending> pending;
  try {
    pending = std::make_shared<Pending>(*this, std::move(done), w);
  } catch (...) {
    try {
      done(bare_500());
    } catch (...) {
    }
    return;
  }
  try {
    const auto path = below_mount(mount_, target_path(w.target));
    if (!path) return finish(*pending, not_found());
    Request request;
    request.script_name = mount_;
    request.url_scheme = scheme_;
    if (w.method == "POST") {
      // The request owns the body and its file parts view it: the upload is held once.
      request.body = std::make_shared<const std::string>(std::move(w.body));
      FormParse form = parse_form(w.content_type, *request.body, settings_.max_form_parts);
      if (form.status != FormParse::Ok) {
        pending->keep_alive = false;
        return finish(*pending, page(form.status == FormParse::TooManyParts ? 413 : 400));
      }
      request.files = std::move(form.files);
    }
    // HEAD is answered as GET would be, so that its length is that of the same (possibly
    // compressed) body; the body is then left out.
    request.method = w.head ? "GET" : w.method;
    request.path = *path;
    request.abandoned = w.abandoned;
    handle_(std::move(request),
            [pending](Response reply) { pending->exchange.finish(*pending, std::move(reply)); });
  } catch (...) {
    // The handler failed before it replied: the 500 page (and nothing if it had replied).
    try {
      pending->keep_alive = false;
      finish(*pending, page(500));
    } catch (...) {
    }
  }
}

Answer Exchange::answer(Work& w) {
  std::promise<Answer> promise;
  auto answered = promise.get_future();
  answer(std::move(w), [&promise](Answer a) { promise.set_value(std::move(a)); });
  return answered.get();
}

// Compresses a text answer in place unless it is too small to gain; false when it is left as it
// is. Whether and how an answer is compressed depends on its bytes and the settings alone, never
// on timing: the same request always gets the same bytes, and HEAD agrees with GET. The last
// answer that was no comparison (the upload page, messages, error pages) is kept compressed,
// which makes the upload page a copy; a report is rarely asked for twice and would only hold
// memory there.
bool Exchange::compress(Response& r, bool comparison) {
  if (settings_.gzip_level <= 0 || !compressible(r.content_type) || r.body.size() < settings_.gzip_min_bytes)
    return false;
  const int level = std::min(settings_.gzip_level, 9);
  if (!comparison) {
    {
      std::lock_guard<std::mutex> lock(gzip_cache_mutex_);
      if (gzip_cache_plain_ == r.body) {
        r.body = gzip_cache_packed_;
        return true;
      }
    }
    std::string packed = gzip(r.body, level);
    std::lock_guard<std::mutex> lock(gzip_cache_mutex_);
    gzip_cache_plain_ = std::move(r.body);
    gzip_cache_packed_ = packed;
    r.body = std::move(packed);
    return true;
  }
  // The plain body, the packer's output and its copy are held at once for a moment: at most twice
  // the body (the output's bound is about the body's size), then the packed copy alone.
  if (r.charge) r.charge->holds(2 * static_cast<std::uint64_t>(r.body.size()));
  r.body = gzip(r.body, level);
  if (r.charge) r.charge->holds(r.body.size());
  return true;
}

}  // namespace talmir::wsgitest::detail
