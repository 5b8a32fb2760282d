#pragma once
// The service's answers to a POST: a message, the busy answer, the answer to any failure, and the
// two answers of a comparison (one report page, or the archive of several).
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "web/request.hpp"
#include "web/zipwrite.hpp"

namespace talmir::wsgitest {

// A bare text answer: status 200, the text as body.
Response text_answer(std::string_view body);

// No room for the request's text, or its client has gone (then nobody reads it): 503 with the
// Russian message and a time to come back.
Response busy();

// The answer to whatever a request failed with: a user error is its message, no room in the text
// budget or a client that has gone the busy answer, anything else the 500 page.
Response failure_answer(const std::exception_ptr& failure) noexcept;

// One compared document: its report page.
Response report_answer(std::string page);

// Several: "compared.zip", one member per report in upload order, named from the sanitised
// original name and each sanitised compared name. Takes the packed members, letting each go as
// the archive takes it in.
Response archive_answer(const std::string& original, const std::vector<std::string>& names,
                        std::vector<PackedMember>& members);

}  // namespace talmir::wsgitest
