#pragma once
// What a connection may tell the server that accepted it, and ask of it: the whole of their contact.
// The server's loop side (web/detail/listener.hpp) is one such host; the connection tests and the
// connection fuzz target bring hosts of their own, which take requests and give answers when the
// test says so.

#include <cstddef>
#include <functional>

#include "web/detail/bodybudget.hpp"
#include "web/detail/exchange.hpp"
#include "web/serve.hpp"

namespace talmir::wsgitest::detail {

// A connection as its server sees it.
class Peer {
 public:
  // Ends the connection at once (the server needs its place, or stops). A request being worked on
  // is marked abandoned.
  virtual void close() = 0;

 protected:
  ~Peer() = default;
};

// Every call comes from the loop thread, and every callback goes back on it.
class ConnectionHost {
 public:
  virtual const ServerSettings& settings() const = 0;
  // The server is stopping: no answer keeps its connection open.
  virtual bool stopping() const = 0;
  // The bytes of request bodies held at once, for every connection together.
  virtual BodyBudget& bodies() = 0;
  // The peer waits for a request's headers from now on (true) or no longer (false). The server
  // closes the one that has waited longest when a new client comes at the connection cap.
  virtual void waiting(Peer& peer, bool waits) = 0;
  // The peer has gone; called once, when it closes or is destroyed unclosed.
  virtual void closed(Peer& peer) = 0;
  // Works out the answer to a complete request away from the loop and calls `done` with it on the
  // loop thread, once; `done` is destroyed on the loop thread too (it holds the connection). When
  // the server stops first, `done` may be destroyed uncalled.
  virtual void submit(Work work, std::function<void(Answer)> done) = 0;

 protected:
  ~ConnectionHost() = default;
};

}  // namespace talmir::wsgitest::detail
