#pragma once
// A request body that takes memory as its bytes arrive (a Beast body type for the request parser).

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace talmir::wsgitest::detail {

// A declared length is not reserved up front (a client may declare 256 MiB and send nothing); the
// buffer doubles as bytes come, but never past the declared length or, for a chunked body, the body
// limit, so a body refused at the limit has never held more than the limit.
struct HeldBody {
  struct value_type {
    std::string bytes;
    std::size_t limit = 0;  // the most a body may hold (max_body_bytes); set before parsing
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    // The parser makes its reader before the limit is set; the body's first byte comes after this.
    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      bound_ = body_.limit;
      if (length && *length < bound_) bound_ = static_cast<std::size_t>(*length);
      ec = {};
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::system::error_code& ec) {
      std::string& bytes = body_.bytes;
      const std::size_t extra = boost::asio::buffer_size(buffers);
      // The parser stops a body at its length and at the limit before it gets here.
      if (extra > bound_ - bytes.size()) {
        ec = boost::beast::http::error::body_limit;
        return 0;
      }
      if (bytes.size() + extra > bytes.capacity()) grow(bytes.size() + extra);
      for (const auto b : boost::beast::buffers_range_ref(buffers))
        bytes.append(static_cast<const char*>(b.data()), b.size());
      ec = {};
      return extra;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    // Twice the room, at least `need`; once a further doubling would pass the bound, the bound
    // itself. The last step is then taken from at most half the bound, so that the old block and
    // the copy in the new one never hold more than the bound together (a step from just under
    // the bound to the bound would hold twice the bound for a moment). A fresh string is
    // reserved exactly: std::string's own reserve may double past the size asked for.
    void grow(std::size_t need) {
      constexpr std::size_t kFirst = 4096;
      std::size_t room = std::max({need, 2 * body_.bytes.capacity(), kFirst});
      if (room > bound_ / 2) room = bound_;  // need is within the bound: put() checked
      std::string fresh;
      fresh.reserve(room);
      fresh.append(body_.bytes);
      body_.bytes.swap(fresh);
    }

    value_type& body_;
    std::size_t bound_ = 0;
  };
};

}  // namespace talmir::wsgitest::detail
