#pragma once
// Serving the application object over HTTP/1.1.
#include <string>

namespace talmir::wsgitest {

class App;

// Serves `app` on host:port with a pool of `threads` workers, reporting url_prefix and url_scheme
// to the application. Port and thread count are given as typed and converted here. Blocks while
// serving; throws std::runtime_error with the reason when a value cannot be used or the address
// cannot be bound.
void serve(App& app, const std::string& host, const std::string& port, const std::string& url_prefix,
           const std::string& url_scheme, const std::string& threads);

}  // namespace talmir::wsgitest
