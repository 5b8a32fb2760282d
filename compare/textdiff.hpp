#pragma once
// The comparison engine and the side-by-side report, as one module: textdiff.

#include "compare/differ.hpp"
#include "compare/formats.hpp"
#include "compare/htmldiff.hpp"
#include "compare/interrupt.hpp"
#include "compare/matcher.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
