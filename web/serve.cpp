// The HTTP adapter: one event loop reads requests and writes answers for every connection, and a
// fixed pool of workers runs complete requests through the application object. A slow or hostile
// client therefore costs a socket and a small buffer; only a request that has fully arrived takes
// a worker, and the worker hands its answer back to the loop to be written. The loop side is
// web/detail/listener.hpp, a connection web/detail/connection.hpp, and the step from a request to
// its answer web/detail/exchange.hpp.
#include "web/serve.hpp"

#include <stdexcept>

#include "web/detail/exchange.hpp"
#include "web/detail/listener.hpp"

namespace talmir::wsgitest {

struct Server::Impl final : detail::Listener {
  using detail::Listener::Listener;
};

Server::Server(Handler handler, const std::string& host, std::uint16_t port, std::size_t workers,
               const ServerSettings& settings, const std::string& mount_point, const std::string& url_scheme)
    : Server(detail::replying_at_once(std::move(handler)), host, port, workers, settings, mount_point,
             url_scheme) {}

Server::Server(AsyncHandler handler, const std::string& host, std::uint16_t port, std::size_t workers,
               const ServerSettings& settings, const std::string& mount_point, const std::string& url_scheme) {
  if (workers == 0) throw std::invalid_argument("a server needs at least one worker");
  if (!mount_point.empty() && (mount_point.front() != '/' || mount_point.back() == '/'))
    throw std::invalid_argument("a mount point is empty or \"/name\" without a \"/\" at the end");
  impl_ = std::make_unique<Impl>(std::move(handler), mount_point, url_scheme, settings);
  impl_->bind(host, port, workers);
}

Server::Server(App& app, const std::string& host, std::uint16_t port, std::size_t workers,
               const ServerSettings& settings, const std::string& mount_point, const std::string& url_scheme)
    : Server(AsyncHandler([&app](Request r, Reply reply) { app.handle(std::move(r), std::move(reply)); }), host,
             port, workers, settings, mount_point, url_scheme) {}

Server::~Server() = default;

int Server::port() const { return impl_->port(); }

void Server::run() { impl_->run(); }

void Server::stop() { impl_->stop(); }

void serve(App& app, const std::string& host, std::uint16_t port, const std::string& url_prefix,
           const std::string& url_scheme, std::size_t workers) {
  Server server(app, host, port, workers, {}, url_prefix, url_scheme);
  server.run();
}

}  // namespace talmir::wsgitest
