// Speed and memory of .docx and .odt extraction, in one run:
//  - against its floor, on every .docx and .odt of the real-document corpus and on large generated
//    documents: "floor/X" inflates, with libzip, the parts extraction reads and parses them with
//    Expat set up as extraction sets it up, with handlers that only count.
//    Extraction can go no faster than that; the table after the timings gives the ratio;
//  - against Debian's docx2txt and odt2txt on the same files ("baseline/X"), for the largest .docx
//    and .odt of the corpus (by file size, and by the size of the body part) and a generated
//    200-page document in both formats.
//
//   bench_extract_zip [google-benchmark flags]
//
// On a shared machine, compare with repetitions taken in turns, the tables giving the fastest of
// each, and keep the program on one core: on a virtual machine some cores can run at half speed
// for minutes while a neighbour is busy, and a program that moves between them times both speeds.
//   taskset -c 1 bench_extract_zip --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// Instructions, which nothing else on the machine changes, are counted for one document with
//   valgrind --tool=callgrind bench_extract_zip --one docx|odt|floor-docx|floor-odt|idle FILE
// (extraction's count less idle's, against the floor's less idle's). Expat's hash tables take a
// random salt, so the same run's count still moves by about 1%. Counts weigh a copy by its bytes
// and a wide instruction as one, so they only approximate the ratio of times.
//
// The corpus is looked for in $TALMIR_CORPUS, else beside the checkout (../shared/corpus/real).
// Large generated documents are also made of the prose of ../shared/bench/gen_inputs.py, whose
// output is looked for in $TALMIR_BENCH_INPUTS (default /tmp/talmir-bench-inputs) and generated
// there when missing. The baselines run as child processes with their output thrown away, so their
// times include process start; ours run in this process. After the timings the program prints the
// ratio of each baseline's time to ours and the peak resident memory of one extraction in a child
// process. TALMIR_BENCH_KEEP=DIR keeps the generated documents in DIR. TALMIR_BENCH_BASELINES=0
// leaves the baselines out.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "extract/detail/zipread.hpp"
#include "extract/docxext.hpp"
#include "extract/errors.hpp"
#include "extract/odtext.hpp"
#include "tests/support/files.hpp"
#include "tests/support/zip_builder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Input {
  std::string label;  // short name used in benchmark names
  fs::path path;
  std::string bytes;
  bool docx;
  bool baseline = false;  // also timed against the Debian tool
};

using talmir::test::file_bytes;

fs::path corpus_dir() {
  if (const char* env = std::getenv("TALMIR_CORPUS")) return env;
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "corpus" / "real";
}

fs::path largest(const fs::path& dir) {
  fs::path best;
  std::uintmax_t size = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && e.file_size() > size) size = e.file_size(), best = e.path();
  }
  return best;
}

// The document whose body part (member) inflates the most: the largest text, not the largest file.
fs::path largest_member(const fs::path& dir, const std::string& member) {
  fs::path best;
  std::uint64_t size = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    try {
      const std::string bytes = file_bytes(e.path());
      const talmir::zipread::Archive a(bytes);
      for (const auto& m : a.entries())
        if (m.name == member && m.size > size) size = m.size, best = e.path();
    } catch (const talmir::ExtractError&) {
    }
  }
  return best;
}

// Deterministic prose: words from a fixed list picked by a linear congruential sequence.
class Prose {
 public:
  std::string sentence(int words) {
    static const char* kWords[] = {"the",    "contract", "party",     "shall",   "deliver", "goods",
                                   "within", "days",     "of",        "notice",  "and",     "payment",
                                   "terms",  "apply",    "to",        "each",    "invoice", "issued",
                                   "under",  "this",     "agreement", "договор", "сторона", "поставка",
                                   "оплата", "срок",     "в",         "течение", "дней",    "уведомления"};
    std::string s;
    for (int i = 0; i < words; ++i) {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      if (i) s += ' ';
      s += kWords[(state_ >> 33) % (sizeof kWords / sizeof *kWords)];
    }
    return s;
  }

 private:
  unsigned long long state_ = 42;
};

// About 200 pages: 200 x 40 paragraphs of 12 words in three runs each, with the run properties a
// word processor writes, plus a header, a footer and a table every page.
std::string generated_docx() {
  Prose prose;
  std::string body;
  for (int page = 0; page < 200; ++page) {
    for (int p = 0; p < 40; ++p) {
      body +=
          "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:pStyle w:val=\"Normal\"/>"
          "<w:spacing w:after=\"120\"/></w:pPr>";
      for (int r = 0; r < 3; ++r) {
        body += "<w:r><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\"/>";
        if (r == 1) body += "<w:b/>";
        body += "<w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">" + prose.sentence(4) + " </w:t></w:r>";
      }
      body += "</w:p>";
    }
    body += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>" + prose.sentence(3) +
            "</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>" + prose.sentence(3) +
            "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  }
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const std::string core =
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">"
      "<dc:title>Generated</dc:title><dc:subject/><dc:creator>bench</dc:creator><cp:keywords/>"
      "<dc:description/><cp:lastModifiedBy>bench</cp:lastModifiedBy><cp:revision>1</cp:revision>"
      "<dcterms:created>2024-01-01T00:00:00Z</dcterms:created><dcterms:modified>2024-01-01T00:00:00Z"
      "</dcterms:modified></cp:coreProperties>";
  return talmir::test::ZipBuilder()
      .add("[Content_Types].xml",
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>")
      .add("docProps/core.xml", core)
      .add("word/document.xml", "<w:document " + w + "><w:body>" + body + "</w:body></w:document>")
      .add("word/header1.xml", "<w:hdr " + w + "><w:p><w:r><w:t>Header</w:t></w:r></w:p></w:hdr>")
      .add("word/footer1.xml", "<w:ftr " + w + "><w:p><w:r><w:t>Footer</w:t></w:r></w:p></w:ftr>")
      .bytes();
}

// An .odt package of the body (the office:text's content), its root declaring the namespaces ns.
talmir::test::ZipBuilder odt_package(const std::string& ns, const std::string& body) {
  return talmir::test::ZipBuilder()
      .add("mimetype", "application/vnd.oasis.opendocument.text", false)
      .add("content.xml", "<office:document-content" + ns + "><office:body><office:text>" + body +
                              "</office:text></office:body></office:document-content>");
}

std::string generated_odt() {
  Prose prose;
  std::string body;
  for (int page = 0; page < 200; ++page) {
    for (int p = 0; p < 40; ++p) {
      body += "<text:p text:style-name=\"P1\">" + prose.sentence(4) + " <text:span text:style-name=\"T1\">" +
              prose.sentence(4) + "</text:span><text:s/>" + prose.sentence(4) + "</text:p>";
    }
    body += "<text:h text:outline-level=\"1\">" + prose.sentence(3) + "</text:h>";
  }
  const std::string ns =
      " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:version=\"1.2\"";
  const std::string meta = "<office:document-meta" + ns +
                           "><office:meta><dc:title>Generated</dc:title><dc:subject>s</dc:subject>"
                           "<dc:creator>bench</dc:creator><meta:initial-creator>bench</meta:initial-creator>"
                           "<meta:editing-cycles>1</meta:editing-cycles><meta:creation-date>2024-01-01T00:00:00"
                           "</meta:creation-date><dc:date>2024-01-01T00:00:00</dc:date></office:meta>"
                           "</office:document-meta>";
  return odt_package(ns, body)
      .add("meta.xml", meta)
      .add("META-INF/manifest.xml",
           "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>")
      .bytes();
}

// The prose lines of gen_inputs.py's case a (10,000 lines), generated when missing; empty when the
// generator is not beside the checkout.
std::vector<std::string> prose_lines() {
  const char* env = std::getenv("TALMIR_BENCH_INPUTS");
  const fs::path dir = env ? fs::path(env) : fs::path("/tmp/talmir-bench-inputs");
  const fs::path gen =
      fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/bench/gen_inputs.py";
  if (!fs::exists(dir / "a/from.txt") && fs::exists(gen)) {
    const std::string cmd = "python3 '" + gen.string() + "' '" + dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  std::vector<std::string> lines;
  std::ifstream in(dir / "a/from.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string xml_escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// One paragraph per prose line, split into runs of a few words the way a word processor splits
// them at every change of formatting.
std::string prose_docx(const std::vector<std::string>& lines) {
  std::string body;
  for (const auto& line : lines) {
    body += "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t next = std::min(
          line.size(), line.find(' ', at + 24) == std::string::npos ? line.size() : line.find(' ', at + 24));
      body +=
          "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">" +
          xml_escaped(line.substr(at, next - at)) + "</w:t></w:r>";
      at = next;
    }
    body += "</w:p>";
  }
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  return talmir::test::ZipBuilder()
      .add("word/document.xml", "<w:document " + w + "><w:body>" + body + "</w:body></w:document>")
      .bytes();
}

std::string prose_odt(const std::vector<std::string>& lines) {
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t cut = line.find(' ', line.size() / 2);
    body += i % 20 == 0 ? "<text:h text:outline-level=\"2\">" : "<text:p text:style-name=\"P1\">";
    if (cut == std::string::npos)
      body += xml_escaped(line);
    else
      body += xml_escaped(line.substr(0, cut)) + "<text:s/><text:span text:style-name=\"T1\">" +
              xml_escaped(line.substr(cut + 1)) + "</text:span>";
    body += i % 20 == 0 ? "</text:h>" : "</text:p>";
  }
  const std::string ns =
      " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\"";
  return odt_package(ns, body).bytes();
}

// The floor: the parts extraction reads, inflated by libzip straight into Expat's buffer and parsed
// by handlers that count elements and bytes of character data.
struct Counts {
  std::size_t elements = 0;
  std::size_t chars = 0;
};

void count_part(zip_t* za, const char* name, Counts& counts) {
  const zip_int64_t index = zip_name_locate(za, name, 0);
  if (index < 0) return;
  zip_stat_t st;
  if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0) return;
  zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  if (!f) return;
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &counts);
  XML_SetElementHandler(
      p, [](void* ud, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(ud)->elements; },
      [](void*, const XML_Char*) {});
  XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char*, int len) {
    static_cast<Counts*>(ud)->chars += static_cast<std::size_t>(len);
  });
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  const int size = static_cast<int>(st.size);
  char* buf = static_cast<char*>(XML_GetBuffer(p, size));
  zip_int64_t n = 0;
  for (zip_int64_t got;
       buf && n < size && (got = zip_fread(f, buf + n, static_cast<zip_uint64_t>(size - n))) > 0;)
    n += got;
  if (buf) XML_ParseBuffer(p, static_cast<int>(n), XML_TRUE);
  XML_ParserFree(p);
  zip_fclose(f);
}

std::size_t floor_of(const Input& in) {
  static const char* const kDocx[] = {"docProps/core.xml", "word/document.xml", "word/header1.xml",
                                      "word/footer1.xml",  "word/header2.xml",  "word/footer2.xml",
                                      "word/header3.xml",  "word/footer3.xml"};
  static const char* const kOdt[] = {"content.xml", "meta.xml"};
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(in.bytes.data(), in.bytes.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  zip_error_fini(&err);
  if (!za) {
    if (src) zip_source_free(src);
    return 0;
  }
  Counts counts;
  if (in.docx)
    for (const char* name : kDocx) count_part(za, name, counts);
  else
    for (const char* name : kOdt) count_part(za, name, counts);
  zip_discard(za);
  return counts.elements + counts.chars;
}

std::size_t extract(const Input& in) {
  if (in.docx) return talmir::docxext::get_docx_text(in.bytes).size();
  talmir::odtext::OdfReader reader(in.bytes);
  reader.showManifest();
  return reader.getContents().size();
}

std::vector<std::string> baseline_argv(const Input& in) {
  if (in.docx) return {"docx2txt", in.path.string(), "-"};
  return {"odt2txt", "--encoding=UTF-8", "--width=-1", in.path.string()};
}

// Runs the command with its output thrown away; false when it cannot be run or fails.
bool run_quiet(const std::vector<std::string>& args, int out_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Peak resident memory of a command, in KiB, or -1. A process's peak also counts the memory of the
// process it was started from, so a fresh, small copy of this program starts it (see main).
long peak_kib(const std::vector<std::string>& cmd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::vector<std::string> args{"/proc/self/exe", "--peak"};
  args.insert(args.end(), cmd.begin(), cmd.end());
  const bool ok = run_quiet(args, fds[1]);
  close(fds[1]);
  char buf[64] = {};
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  return ok && n > 0 ? std::atol(buf) : -1;
}

// What one extraction adds to the peak of a fresh process that holds the file.
long extraction_peak_kib(const Input& in) {
  const long busy = peak_kib({"/proc/self/exe", "--one", in.docx ? "docx" : "odt", in.path.string()});
  const long idle = peak_kib({"/proc/self/exe", "--one", "idle", in.path.string()});
  return busy < 0 || idle < 0 ? -1 : busy - idle;
}

std::vector<Input>& inputs() {
  static std::vector<Input> all;
  return all;
}

// Keeps every repetition's time of each benchmark; the tables use the fastest. Both sides of a
// ratio are CPU-bound work on the same bytes, so whatever else the machine does can only add to a
// repetition's time: the fastest is the one least disturbed, and the most repeatable from run to
// run. With --benchmark_repetitions=N --benchmark_enable_random_interleaving=true the repetitions
// of "ours" and "floor" take turns, so a burst of load falls on both alike.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        runs_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  // The fastest repetition of the named benchmark, or a negative number when it did not run.
  double best(const std::string& name) const {
    const auto it = runs_.find(name);
    return it == runs_.end() ? -1 : *std::min_element(it->second.begin(), it->second.end());
  }

 private:
  std::map<std::string, std::vector<double>> runs_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--peak") {  // runs a command, prints its peak memory
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return 1;
    std::printf("%ld\n", ru.ru_maxrss);
    return 0;
  }
  // One extraction (docx, odt), one floor (floor-docx, floor-odt) or neither (idle): for
  // extraction_peak_kib, and for counting instructions with valgrind --tool=callgrind, which a
  // shared machine does not disturb (the count of idle taken from the others).
  if (argc == 4 && std::string(argv[1]) == "--one") {
    const std::string kind = argv[2];
    Input in{"one", argv[3], file_bytes(argv[3]), kind == "docx" || kind == "floor-docx"};
    if (kind == "docx" || kind == "odt") benchmark::DoNotOptimize(extract(in));
    if (kind == "floor-docx" || kind == "floor-odt") benchmark::DoNotOptimize(floor_of(in));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // TALMIR_BENCH_KEEP=DIR keeps the generated documents in DIR, to run other tools on them.
  const char* keep = std::getenv("TALMIR_BENCH_KEEP");
  const fs::path tmp =
      keep ? fs::path(keep) : fs::temp_directory_path() / ("talmir_bench_extract_" + std::to_string(getpid()));
  fs::create_directories(tmp);
  const fs::path corpus = corpus_dir();
  // Every corpus document that extracts; the largest ones (by file size and by body part) are also
  // timed against the baseline tools.
  for (const auto& [sub, docx, member] :
       {std::tuple{"docx", true, "word/document.xml"}, std::tuple{"odt", false, "content.xml"}}) {
    const fs::path picked[] = {largest(corpus / sub), largest_member(corpus / sub, member)};
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(corpus / sub, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    if (files.empty()) std::fprintf(stderr, "no %s corpus under %s: skipped\n", sub, corpus.c_str());
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
      Input in{std::string(sub) + "/" + p.stem().string(), p, file_bytes(p), docx};
      in.baseline = p == picked[0] || p == picked[1];
      try {
        extract(in);
      } catch (const talmir::ExtractError& e) {
        std::fprintf(stderr, "%s: %s (skipped)\n", in.label.c_str(), e.what());
        continue;
      }
      inputs().push_back(std::move(in));
    }
  }
  {
    Input d{"generated_docx", tmp / "generated200.docx", generated_docx(), true, true};
    Input o{"generated_odt", tmp / "generated200.odt", generated_odt(), false, true};
    std::ofstream(d.path, std::ios::binary) << d.bytes;
    std::ofstream(o.path, std::ios::binary) << o.bytes;
    inputs().push_back(std::move(d));
    inputs().push_back(std::move(o));
  }
  if (const auto lines = prose_lines(); !lines.empty()) {
    Input d{"prose_docx", tmp / "prose.docx", prose_docx(lines), true};
    Input o{"prose_odt", tmp / "prose.odt", prose_odt(lines), false};
    std::ofstream(d.path, std::ios::binary) << d.bytes;
    std::ofstream(o.path, std::ios::binary) << o.bytes;
    inputs().push_back(std::move(d));
    inputs().push_back(std::move(o));
  } else {
    std::fprintf(stderr, "no gen_inputs.py prose: the prose documents are skipped\n");
  }
  const char* baselines = std::getenv("TALMIR_BENCH_BASELINES");
  const bool with_baselines = !baselines || std::string(baselines) != "0";

  for (const Input& in : inputs()) {
    std::printf("%-48s %s (%zu bytes)\n", in.label.c_str(), in.path.c_str(), in.bytes.size());
    benchmark::RegisterBenchmark(("ours/" + in.label).c_str(), [&in](benchmark::State& st) {
      std::size_t chars = 0;
      for (auto _ : st) benchmark::DoNotOptimize(chars = extract(in));
      st.counters["chars"] = static_cast<double>(chars);
      st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(in.bytes.size()));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("floor/" + in.label).c_str(), [&in](benchmark::State& st) {
      for (auto _ : st) benchmark::DoNotOptimize(floor_of(in));
      st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(in.bytes.size()));
    })->Unit(benchmark::kMillisecond);
    if (!in.baseline || !with_baselines) continue;
    benchmark::RegisterBenchmark(("baseline/" + in.label).c_str(),
                                 [&in](benchmark::State& st) {
                                   const auto args = baseline_argv(in);
                                   for (auto _ : st) {
                                     if (!run_quiet(args)) {
                                       st.SkipWithError((args[0] + " failed or is not installed").c_str());
                                       break;
                                     }
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-48s %10s %10s %8s\n", "input", "ours ms", "floor ms", "ratio");
  double worst = 0;
  for (const Input& in : inputs()) {
    const double ours = reporter.best("ours/" + in.label);
    const double floor = reporter.best("floor/" + in.label);
    if (ours < 0 || floor < 0) continue;
    worst = std::max(worst, ours / floor);
    std::printf("%-48s %10.3f %10.3f %7.2fx\n", in.label.c_str(), ours, floor, ours / floor);
  }
  std::printf("(ratio: ours / floor; the largest is %.2fx)\n", worst);

  std::printf("\n%-48s %12s %12s %8s %14s %14s\n", "input", "ours ms", "baseline ms", "ratio", "ours peak MiB",
              "base peak MiB");
  for (const Input& in : inputs()) {
    const double ours = reporter.best("ours/" + in.label);
    const double base = reporter.best("baseline/" + in.label);
    if (ours < 0 || base < 0) continue;
    const long peak = extraction_peak_kib(in);
    const long base_peak = peak_kib(baseline_argv(in));
    std::printf("%-48s %12.2f %12.2f %7.1fx %14.1f %14.1f\n", in.label.c_str(), ours, base, base / ours,
                static_cast<double>(peak) / 1024.0, static_cast<double>(base_peak) / 1024.0);
  }
  std::printf(
      "(ratio: baseline time / ours; ours peak: what one extraction adds to a fresh process that\n"
      " holds the file; base peak: the baseline's whole process, interpreter included)\n");
  std::error_code ec;
  if (!keep) fs::remove_all(tmp, ec);
  benchmark::Shutdown();
  return 0;
}
