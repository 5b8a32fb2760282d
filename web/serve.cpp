#include "web/serve.hpp"

#include <stdexcept>

namespace talmir::wsgitest {
void serve(App&, const std::string&, const std::string&, const std::string&, const std::string&,
           const std::string&) {
  throw std::runtime_error("not built yet");
}
}  // namespace talmir::wsgitest
