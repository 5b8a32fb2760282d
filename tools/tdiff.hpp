#pragma once
// tdiff: the developers' aid for checking the product from the command line.
// Each subcommand lives in its own cmd_*.cpp. The engine's commands are tdiff's own (tdiff.cpp);
// the commands that read documents or serve run in companion programs beside it, tdiff-extract
// and tdiff-web (tdiff_extract.cpp, tdiff_web.cpp), which tdiff becomes (exec) for them. So each
// program loads only the shared libraries its commands use: the engine's commands start without
// the document and web libraries, and the interface (names, arguments, exit statuses, messages,
// process) is the same whichever program runs the command.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdiff {

using Args = std::vector<std::string>;  // the arguments after the subcommand's name

// Exit statuses shared by the subcommands.
constexpr int kOk = 0;
constexpr int kUsage = 1;     // wrong arguments
constexpr int kBadInput = 2;  // a file that cannot be read or is not valid UTF-8
constexpr int kNoText = 3;    // extraction failed or gave no text
constexpr int kFailed = 4;    // any other failure (its reason goes to stderr)

// Reads a whole file as bytes; on failure prints "tdiff: <path>: <reason>" and exits kBadInput.
std::string read_file_or_exit(const std::string& path);

// Reads a UTF-8 file as a List of lines (split at every line break, "\n" appended to each line);
// a file that cannot be read or is not valid UTF-8 prints one line on stderr and exits kBadInput.
// The lines are kept until the process ends and never freed: the kernel takes the memory back at
// once, where freeing every line one by one would cost a good part of a short command's time.
const std::vector<std::u32string>& read_lines_or_exit(const std::string& path);

// Writes text to standard output as UTF-8.
void write_out(const std::u32string& text);
void write_out_bytes(const std::string& bytes);

// Text written to standard output as UTF-8 through one buffer, for output made line by line.
class Utf8Out {
 public:
  ~Utf8Out() { flush(); }
  void put(std::u32string_view text);
  void flush();

 private:
  std::string buffer_;
};

// A subcommand: its name and what runs it (null: a companion program runs it).
struct Command {
  const char* name;
  int (*run)(const Args&);
};

// Prints the usage of every command of tdiff; returns kUsage.
int usage();
// Prints the one-line usage of `command` (as the full usage lists it); returns kUsage.
int usage_of(std::string_view command);
// A whole decimal argument within lo..hi (digits only, no sign or spaces); nullopt otherwise.
std::optional<long> number_arg(const std::string& text, long lo, long hi);
// Runs the command argv[1] from the table, its exceptions reported as "tdiff NAME: what" with
// kFailed; an unknown command prints the usage. A command whose `run` is null is handed to the
// companion program `runner` names (argv[0] and the arguments unchanged).
int run_command(int argc, char** argv, const Command* table, std::size_t size,
                const char* (*runner)(const char* name) = nullptr);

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
