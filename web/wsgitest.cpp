#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
class App {};
App& app() {
  static App instance;
  return instance;
}
}  // namespace talmir::wsgitest
