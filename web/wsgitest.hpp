#pragma once
// The comparison web service, for the rest of the program: this header includes the service's
// parts, each in its own header beside its source.
//
//   request.hpp     the request and the response, independent of the HTTP server
//   app.hpp         the application object: the route "/", the upload checks, the jobs, the answer
//   extraction.hpp  the text of an upload (get_text, text_of)
//   messages.hpp    the Russian messages of user errors and the UserError that carries them
//   pages.hpp       the upload page and the standard error pages
//   filename.hpp    accepted extensions, the file-name sanitiser, ZIP member names
//   zipwrite.hpp    the in-memory ZIP archive of several reports
//
// The service can be driven in process: build a Request, call App::handle, look at the Response.
// serve.hpp puts it on a socket.

#include "web/app.hpp"
#include "web/extraction.hpp"
#include "web/filename.hpp"
#include "web/messages.hpp"
#include "web/pages.hpp"
#include "web/request.hpp"
#include "web/zipwrite.hpp"
