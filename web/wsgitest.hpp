#pragma once
// The comparison web service. (Contract for the window and tdiff; the web service's owner fills in the rest.)

namespace talmir::wsgitest {

class App;
// The application object, made once when the program starts.
App& app();

}  // namespace talmir::wsgitest
