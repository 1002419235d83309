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

// One -F part: name=value, or name=@FILE for a file's contents.
struct FormPart {
  std::string name;
  std::string value;  // the text, or the file's path when is_file
  bool is_file = false;
};

struct Options {
  std::vector<std::string> urls;

  std::string output_file;   // -o; empty or "-" is standard output
  bool remote_name = false;  // -O

  // -d: the texts in order; "@FILE" items are read by LoadRequestBody.
  std::vector<std::string> data;
  std::vector<FormPart> form;  // -F, in order

  std::vector<HeaderField> headers;  // -H, in order

  std::string method;  // -X; empty: from -I, -d, -F
  bool head = false;   // -I

  bool has_credentials = false;  // -u
  std::string user;
  std::string password;

  bool has_user_agent = false;  // -A
  std::string user_agent;

  double idle_timeout_seconds = 60.0;  // --idle-timeout, --timeout
  double max_time_seconds = 0;         // -m, --max-time; 0: none
  double connect_timeout_seconds = 0;  // --connect-timeout; 0: none

  // -b: a cookie text ("a=1; b=2") when it holds "=" and names no file,
  // else the library's jar file. Told apart by ResolveCookieArgument.
  std::string cookie;
  std::string cookie_out;  // -c: where the jar is saved
  bool no_cookies = false;
  // --cache: the requests use the protocol cache (cache policy 0), kept in
  // $LOOMWIRE_CACHE_DIR when it is set, else in memory for the run.
  bool cache = false;

  std::string ca_file;    // --cacert
  std::string proxy;      // -x; empty with has_proxy: no proxy at all
  bool has_proxy = false;
  std::string write_out;  // -w, as given (escapes undone at the write)

  int retries = 0;          // --retry
  double retry_delay = -1;  // --retry-delay; below 0: growing waits
  bool resume = false;      // -C: a Range request
  // -C N: the byte to go on from; below 0 with `resume`, -C -: the size
  // of the output file.
  long long resume_offset = -1;

  bool include = false;  // -i
  bool verbose = false;  // -v
  bool fail = false;     // -f
  int parallel = 1;      // -Z, already clamped to [1, kMaxParallel]
  ProgressMode progress = ProgressMode::kAuto;

  bool help = false;
  bool version = false;
};

// Most --retry taken as given; more is taken as this many.
constexpr int kMaxRetries = 1000;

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

// Builds a multipart/form-data body of the -F parts, files read whole, with
// a boundary that occurs in none of them. *content_type is the Content-Type
// value naming the boundary. False with *error set when a file cannot be
// read.
bool BuildFormBody(const std::vector<FormPart>& parts,
                   std::string* body,
                   std::string* content_type,
                   std::string* error);

// Credentials written into a URL ("http://user:pass@host/"): the URL
// without them, and the percent-decoded user and password. False (nothing
// changed) when the URL holds none.
bool SplitUrlCredentials(const std::string& url,
                         std::string* bare_url,
                         std::string* user,
                         std::string* password);

// "usage: lwget [OPTIONS] URL..." and a line feed.
const char* UsageLine();
// The full --help text.
const char* HelpText();

}  // namespace lwget

#endif  // LOOMWIRE_TOOLS_LWGET_OPTIONS_H_
