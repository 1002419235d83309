// lwget's command line: what the user asked for, parsed without touching
// the network or the library.
#ifndef LOOMWIRE_TOOLS_LWGET_OPTIONS_H_
#define LOOMWIRE_TOOLS_LWGET_OPTIONS_H_

#include <string>
#include <vector>

namespace lwget {

enum class ProgressMode {
  kAuto,  // a bar when standard error is a terminal
  kBar,
  kNone,
};

struct HeaderField {
  std::string name;
  std::string value;
};

// Largest --parallel value taken as given; more is taken as this many.
// Each transfer holds a socket and its body, so an unbounded value would
// only run into the descriptor limit.
constexpr int kMaxParallel = 256;

struct Options {
  std::vector<std::string> urls;

  std::string output_file;   // -o; empty or "-" is standard output
  bool remote_name = false;  // -O

  // -d: the texts in order; "@FILE" items are read by LoadRequestBody.
  std::vector<std::string> data;

  std::vector<HeaderField> headers;  // -H, in order

  bool has_credentials = false;  // -u
  std::string user;
  std::string password;

  bool has_user_agent = false;  // -A
  std::string user_agent;

  double timeout_seconds = 60.0;  // -m

  std::string cookie_jar;  // -b
  bool no_cookies = false;

  bool include = false;  // -i
  bool verbose = false;  // -v
  bool fail = false;     // -f
  int parallel = 1;      // -Z, already clamped to [1, kMaxParallel]
  ProgressMode progress = ProgressMode::kAuto;

  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. On failure returns false
// and sets *error to a one-line message without the "lwget: " prefix.
// Options and URLs may be mixed; "--" ends the options. Long options are
// taken by their full names only. Runs on getopt_long, whose state is
// global: one parse at a time, each starting afresh.
bool ParseArguments(const std::vector<std::string>& args,
                    Options* options,
                    std::string* error);

// Joins the -d items with "&", reading "@FILE" items ("@-" is standard
// input) as raw bytes. False with *error set when a file cannot be read.
bool LoadRequestBody(const std::vector<std::string>& items,
                     std::string* body,
                     std::string* error);

// "usage: lwget [OPTIONS] URL..." and a line feed.
const char* UsageLine();
// The full --help text.
const char* HelpText();

}  // namespace lwget

#endif  // LOOMWIRE_TOOLS_LWGET_OPTIONS_H_
