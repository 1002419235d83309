#include "tools/lwget/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lwget {
namespace {

enum class Id {
  kOutput,
  kRemoteName,
  kData,
  kHeader,
  kUser,
  kUserAgent,
  kTimeout,
  kCookieJar,
  kNoCookies,
  kInclude,
  kVerbose,
  kFail,
  kParallel,
  kProgress,
  kSilent,
  kHelp,
  kVersion,
};

struct OptionSpec {
  char short_name;  // 0 when there is only a long name
  const char* long_name;
  bool takes_value;
  Id id;
};

constexpr OptionSpec kOptions[] = {
    {'o', "output", true, Id::kOutput},
    {'O', "remote-name", false, Id::kRemoteName},
    {'d', "data", true, Id::kData},
    {'H', "header", true, Id::kHeader},
    {'u', "user", true, Id::kUser},
    {'A', "user-agent", true, Id::kUserAgent},
    {'m', "timeout", true, Id::kTimeout},
    {'b', "cookie-jar", true, Id::kCookieJar},
    {0, "no-cookies", false, Id::kNoCookies},
    {'i', "include", false, Id::kInclude},
    {'v', "verbose", false, Id::kVerbose},
    {'f', "fail", false, Id::kFail},
    {'Z', "parallel", true, Id::kParallel},
    {0, "progress", true, Id::kProgress},
    {'s', "silent", false, Id::kSilent},
    {'h', "help", false, Id::kHelp},
    {'V', "version", false, Id::kVersion},
};

constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);

// getopt_long reports a long option as kLongBase + its index in kOptions,
// apart from every short option character, so that each answer tells which
// form was written.
constexpr int kLongBase = 256;

const OptionSpec* FindShort(int c) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.short_name != 0 && spec.short_name == c)
      return &spec;
  }
  return nullptr;
}

const OptionSpec* LongSpec(int code) {
  size_t index = static_cast<size_t>(code - kLongBase);
  return code >= kLongBase && index < kOptionCount ? &kOptions[index] : nullptr;
}

// "-" for RETURN_IN_ORDER (URLs come back as code 1, in place, whatever
// POSIXLY_CORRECT says), ":" for silent errors that tell a missing value
// apart, then the short options.
std::string ShortOptions() {
  std::string text = "-:";
  for (const OptionSpec& spec : kOptions) {
    if (spec.short_name == 0)
      continue;
    text.push_back(spec.short_name);
    if (spec.takes_value)
      text.push_back(':');
  }
  return text;
}

std::vector<option> LongOptions() {
  std::vector<option> table;
  for (size_t i = 0; i < kOptionCount; ++i) {
    table.push_back({kOptions[i].long_name,
                     kOptions[i].takes_value ? required_argument : no_argument,
                     nullptr, kLongBase + static_cast<int>(i)});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// The name of a long option as written in `arg` ("--name" or
// "--name=value").
std::string WrittenName(const char* arg) {
  std::string text = arg + 2;
  return text.substr(0, text.find('='));
}

// Control characters (CR and LF above all) would let one -H value
// smuggle further fields into the request.
bool HasControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 && c != '\t')
      return true;
    if (c == 0x7f)
      return true;
  }
  return false;
}

// RFC 9110 token characters.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9')
    return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
    return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool ParseHeader(const std::string& text,
                 HeaderField* field,
                 std::string* error) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *error = "header '" + text + "' has no ':' (expected 'Name: value')";
    return false;
  }
  std::string name = text.substr(0, colon);
  if (name.empty()) {
    *error = "header '" + text + "' has an empty name";
    return false;
  }
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) {
      *error = "header name '" + name + "' is not a valid field name";
      return false;
    }
  }
  std::string value = text.substr(colon + 1);
  size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? std::string() : value.substr(first);
  size_t last = value.find_last_not_of(" \t");
  value.resize(last == std::string::npos ? 0 : last + 1);
  if (HasControl(value)) {
    *error = "header '" + name + "' holds a control character";
    return false;
  }
  field->name = name;
  field->value = value;
  return true;
}

bool ParseParallel(const std::string& text, int* out, std::string* error) {
  bool digits = !text.empty() &&
                text.find_first_not_of("0123456789") == std::string::npos;
  size_t nonzero = text.find_first_not_of('0');
  if (!digits || nonzero == std::string::npos) {
    *error = "--parallel needs a whole number of 1 or more, not '" + text + "'";
    return false;
  }
  // Compare as text first so that a huge count cannot overflow.
  std::string significant = text.substr(nonzero);
  if (significant.size() > 9) {
    *out = kMaxParallel;
    return true;
  }
  long n = std::strtol(significant.c_str(), nullptr, 10);
  *out = n > kMaxParallel ? kMaxParallel : static_cast<int>(n);
  return true;
}

constexpr double kMaxTimeout = 1e9;

bool ParseTimeout(const std::string& text, double* out, std::string* error) {
  errno = 0;
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  // strtod also takes "inf", "nan" and hexadecimal forms; only a finite
  // positive decimal number is a time-out. The upper bound keeps the value
  // meaningful once narrowed to the record's float.
  if (text.empty() || *end != '\0' || errno == ERANGE ||
      !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeout ||
      text.find_first_of("xX") != std::string::npos) {
    *error = "--timeout needs a number of seconds above 0, not '" + text + "'";
    return false;
  }
  *out = seconds;
  return true;
}

bool Apply(const OptionSpec& spec,
           const std::string& value,
           Options* o,
           std::string* error) {
  switch (spec.id) {
    case Id::kOutput:
      o->output_file = value;
      return true;
    case Id::kRemoteName:
      o->remote_name = true;
      return true;
    case Id::kData:
      o->data.push_back(value);
      return true;
    case Id::kHeader: {
      HeaderField field;
      if (!ParseHeader(value, &field, error))
        return false;
      o->headers.push_back(field);
      return true;
    }
    case Id::kUser: {
      size_t colon = value.find(':');
      o->has_credentials = true;
      o->user = value.substr(0, colon);
      o->password =
          colon == std::string::npos ? std::string() : value.substr(colon + 1);
      return true;
    }
    case Id::kUserAgent:
      o->has_user_agent = true;
      o->user_agent = value;
      if (HasControl(value)) {
        *error = "--user-agent holds a control character";
        return false;
      }
      return true;
    case Id::kTimeout:
      return ParseTimeout(value, &o->timeout_seconds, error);
    case Id::kCookieJar:
      if (value.empty()) {
        *error = "--cookie-jar needs a file name";
        return false;
      }
      o->cookie_jar = value;
      return true;
    case Id::kNoCookies:
      o->no_cookies = true;
      return true;
    case Id::kInclude:
      o->include = true;
      return true;
    case Id::kVerbose:
      o->verbose = true;
      return true;
    case Id::kFail:
      o->fail = true;
      return true;
    case Id::kParallel:
      return ParseParallel(value, &o->parallel, error);
    case Id::kProgress:
      if (value == "bar") {
        o->progress = ProgressMode::kBar;
      } else if (value == "none") {
        o->progress = ProgressMode::kNone;
      } else {
        *error = "--progress takes 'bar' or 'none', not '" + value + "'";
        return false;
      }
      return true;
    case Id::kSilent:
      o->progress = ProgressMode::kNone;
      return true;
    case Id::kHelp:
      o->help = true;
      return true;
    case Id::kVersion:
      o->version = true;
      return true;
  }
  return false;
}

bool ReadWholeFile(const std::string& path,
                   std::string* out,
                   std::string* error) {
  FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    out->append(buffer, n);
  bool failed = std::ferror(file) != 0;
  int saved = errno;
  if (file != stdin)
    std::fclose(file);
  if (failed) {
    *error = "cannot read '" + path + "': " + std::strerror(saved);
    return false;
  }
  return true;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args,
                    Options* options,
                    std::string* error) {
  *options = Options();
  // getopt_long wants writable C strings behind argv[0] (the program name,
  // unused), and a terminating null.
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.push_back("lwget");
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : texts)
    argv.push_back(&text[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(texts.size());
  const std::string short_options = ShortOptions();
  const std::vector<option> long_options = LongOptions();

  // optind 0 makes GNU getopt start afresh, whatever an earlier parse left.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int code = getopt_long(argc, argv.data(), short_options.c_str(),
                                 long_options.data(), nullptr);
    if (code == -1)
      break;
    if (code == 1) {
      options->urls.push_back(optarg);
      continue;
    }
    if (code == '?' || code == ':') {
      const OptionSpec* spec = LongSpec(optopt);
      if (code == '?' && optopt == 0) {
        // An unknown or ambiguous long name; optind is past it.
        *error = "unknown option '--" + WrittenName(argv[optind - 1]) + "'";
      } else if (spec) {
        // A long option given "=value" without taking one, or missing its
        // value; optind is past it. getopt_long takes an unambiguous
        // abbreviation, lwget only the full name.
        const std::string name = WrittenName(argv[optind - 1]);
        if (name != spec->long_name)
          *error = "unknown option '--" + name + "'";
        else if (code == ':')
          *error = "option '--" + name + "' needs an argument";
        else
          *error = "option '--" + name + "' takes no argument";
      } else if (code == ':') {
        *error = std::string("option '-") + static_cast<char>(optopt) +
                 "' needs an argument";
      } else {
        *error =
            std::string("unknown option '-") + static_cast<char>(optopt) + "'";
      }
      return false;
    }
    const OptionSpec* spec =
        code >= kLongBase ? LongSpec(code) : FindShort(code);
    if (!spec)
      return false;  // not an answer getopt_long gives for these tables
    if (code >= kLongBase) {
      // The option's own word is the last one taken, or the one before when
      // its value was the next word.
      const int at =
          optarg && optarg == argv[optind - 1] ? optind - 2 : optind - 1;
      const std::string name = WrittenName(argv[at]);
      if (name != spec->long_name) {
        *error = "unknown option '--" + name + "'";
        return false;
      }
    }
    if (!Apply(*spec, optarg ? optarg : "", options, error))
      return false;
  }
  // After "--" the rest are URLs.
  for (int i = optind; i < argc; ++i)
    options->urls.push_back(argv[i]);
  if (options->help || options->version)
    return true;
  if (options->urls.empty()) {
    *error = "no URL given";
    return false;
  }
  if (options->remote_name && !options->output_file.empty()) {
    *error = "--output and --remote-name cannot be combined";
    return false;
  }
  return true;
}

bool LoadRequestBody(const std::vector<std::string>& items,
                     std::string* body,
                     std::string* error) {
  body->clear();
  bool stdin_used = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      body->push_back('&');
    const std::string& item = items[i];
    if (item.empty() || item[0] != '@') {
      body->append(item);
      continue;
    }
    std::string path = item.substr(1);
    if (path == "-") {
      // Standard input can be read once; a second "@-" would add nothing.
      if (stdin_used) {
        *error = "'-d @-' can be given only once";
        return false;
      }
      stdin_used = true;
    }
    if (!ReadWholeFile(path, body, error))
      return false;
  }
  return true;
}

const char* UsageLine() {
  return "usage: lwget [OPTIONS] URL...\n";
}

const char* HelpText() {
  return "usage: lwget [OPTIONS] URL...\n"
         "Transfers each URL over HTTP or HTTPS and writes the body.\n"
         "\n"
         "  -o, --output FILE       write the bodies to FILE ('-': standard "
         "output,\n"
         "                          the default)\n"
         "  -O, --remote-name       write each body to a file named after the "
         "last\n"
         "                          path segment of its URL\n"
         "  -d, --data TEXT|@FILE   send a request body (makes the request a "
         "POST);\n"
         "                          repeated -d are joined with '&', @- reads "
         "stdin\n"
         "  -H, --header 'N: V'     add a request header field; repeatable\n"
         "  -u, --user USER:PASS    credentials offered when the server asks\n"
         "  -A, --user-agent TEXT   text added to the user agent "
         "(lwget/VERSION)\n"
         "  -m, --timeout SECONDS   give up after this long without progress "
         "(60)\n"
         "  -b, --cookie-jar FILE   load cookies from FILE, send and collect "
         "them,\n"
         "                          save them back at exit\n"
         "      --no-cookies        skip the library's cookie handling\n"
         "  -i, --include           print the status line and header fields "
         "first\n"
         "  -v, --verbose           print request and response fields on "
         "stderr\n"
         "  -f, --fail              exit with 22 when the status is 400 or "
         "more\n"
         "  -Z, --parallel N        run up to N transfers at once (1)\n"
         "      --progress bar|none show or hide the progress bar (default: "
         "shown\n"
         "                          when standard error is a terminal)\n"
         "  -s, --silent            no progress bar\n"
         "  -h, --help              this text\n"
         "  -V, --version           the versions of lwget and the library\n"
         "\n"
         "Exit status: 0 success, 1 a transfer failed, 2 bad usage, 22 an "
         "HTTP\n"
         "error with --fail. With several URLs the highest status wins.\n";
}

}  // namespace lwget
