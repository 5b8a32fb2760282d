/*
 * Builds the responses the service sends: plain messages, the busy refusal, one report page or a
 * ZIP of packed reports. failure_answer turns an exception into one of these: a UserError gives
 * its message, BudgetExhausted or ClientGone the busy 503, anything else the internal error page.
 * archive_answer names each member from the original's and the document's names and reserves the
 * archive from the deflated sizes before adding them.
 */
#include "web/detail/answers.hpp"

#include <ctime>

#include "web/detail/jobwatch.hpp"
#include "web/detail/textbudget.hpp"
#include "web/filename.hpp"
#include "web/messages.hpp"
#include "web/pages.hpp"

namespace talmir::wsgitest {
namespace {

// The members' time in the archive: now, on the local clock, as archivers show it.
std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's tm, so concurrent jobs share no static result of the C library.
  localtime_r(&now, &tm);
  return tm;
}

}  // namespace

Response text_answer(std::string_view body) {
  Response r;
  r.body = std::string(body);
  return r;
}

Response busy() {
  Response r;
  r.status = 503;
  r.body = std::string(MSG_SERVER_BUSY);
  r.headers.emplace_back("Retry-After", "60");
  return r;
}

Response failure_answer(const std::exception_ptr& failure) noexcept {
  try {
    // The outer try catches a throw while building any of these answers, such as exhausted memory.
    try {
      std::rethrow_exception(failure);
    } catch (const UserError& e) {
      return text_answer(e.what());
    } catch (const BudgetExhausted&) {
      return busy();
    } catch (const ClientGone&) {
      return busy();
    } catch (...) {
      return internal_error();
    }
  } catch (...) {
  }
  // Not even a small page could be built (memory exhausted): the bare status.
  Response r;
  r.status = 500;
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

Response report_answer(std::string page) {
  Response r;
  r.body = std::move(page);
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return r;
}

Response archive_answer(const std::string& original, const std::vector<std::string>& names,
                        std::vector<PackedMember>& members) {
  ZipWriter z(local_now());
  std::vector<std::string> member_names;
  std::vector<std::size_t> sizes;
  // Member i is named after names[i], so members must match names in length and order.
  for (std::size_t i = 0; i < names.size(); ++i) {
    member_names.push_back(member_name(original, names[i]));
    sizes.push_back(members[i].deflated.size());
  }
  z.reserve(member_names, sizes);
  for (std::size_t i = 0; i < names.size(); ++i) {
    z.add(member_names[i], members[i]);
    members[i] = PackedMember();  // the archive holds it now
  }
  Response r;
  r.content_type = "application/zip";
  r.body = z.finish();
  r.headers.emplace_back("Content-Disposition", "attachment;filename=compared.zip");
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return r;
}

}  // namespace talmir::wsgitest
