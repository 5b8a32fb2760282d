#pragma once
// Opening an address in the default browser.
#include <string>

namespace talmir::window {

// Asks the default browser to open `url` in a new window and returns at once. The address is
// handed over as one argument, never through a shell; a missing browser is not reported.
void callback(const std::string& url);

}  // namespace talmir::window
