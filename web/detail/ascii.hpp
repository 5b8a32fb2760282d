#pragma once
// The ASCII rules HTTP gives its own text: header names, media types, parameter names and codings
// compare without regard to ASCII case, and optional white space (spaces and tabs) surrounds values.
// Locale-free on purpose: a server's parsing must not change with the environment it runs in.
#include <cstddef>
#include <string_view>

namespace talmir::wsgitest::ascii {

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Without the spaces and tabs around it.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace talmir::wsgitest::ascii
