#pragma once
// The comparison engine and the side-by-side report, as one module: textdiff. Nothing in this
// project includes it (each user takes the header it needs); it is the module's whole public face
// for a user that wants all of it, and tests/layout compiles it as such a user would.

#include "compare/differ.hpp"
#include "compare/formats.hpp"
#include "compare/htmldiff.hpp"
#include "compare/interrupt.hpp"
#include "compare/matcher.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
