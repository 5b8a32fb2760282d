#pragma once
// tdiff: the developers' aid for checking the product from the command line.
// Each subcommand lives in its own cmd_*.cpp and is registered in tdiff.cpp.

#include <string>
#include <vector>

namespace tdiff {

using Args = std::vector<std::string>;  // the arguments after the subcommand's name

// Exit statuses shared by the subcommands.
constexpr int kOk = 0;
constexpr int kUsage = 1;       // wrong arguments
constexpr int kBadInput = 2;    // a file that cannot be read or is not valid UTF-8
constexpr int kNoText = 3;      // extraction failed or gave no text
constexpr int kFailed = 4;      // any other failure (its reason goes to stderr)

// Reads a whole file as bytes; on failure prints "tdiff: <path>: <reason>" and exits kBadInput.
std::string read_file_or_exit(const std::string& path);

// Reads a UTF-8 file as a List of lines (split at every line break, "\n" appended to each line);
// a file that cannot be read or is not valid UTF-8 prints one line on stderr and exits kBadInput.
std::vector<std::u32string> read_lines_or_exit(const std::string& path);

// Writes text to standard output as UTF-8.
void write_out(const std::u32string& text);
void write_out_bytes(const std::string& bytes);

int cmd_ndiff(const Args& args);
int cmd_report(const Args& args);
int cmd_table(const Args& args);
int cmd_unified(const Args& args);
int cmd_context(const Args& args);
int cmd_restore(const Args& args);
int cmd_extract(const Args& args);
int cmd_serve(const Args& args);
int cmd_compare(const Args& args);

}  // namespace tdiff
