// lwget's command line: the table of options, the one switch that applies
// them, the checks of their arguments and the --help text that lists them.
// They stay in one file of some 700 lines so that an option is added in one
// place and the table, the switch and the help cannot drift apart; the
// bodies the options name are built in request_body.cc.
#include "tools/lwget/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/escapes.h"
#include "tools/lwget/output.h"

namespace lwget {
namespace {

using veltro::platform::ascii::EqualsNoCase;

// Turns a command line into an Options record. ParseArguments derives getopt_long's short and long
// tables from kOptions, maps each answer back to its row, and hands the row and its value to
// Apply, which checks and stores it by Id. Rules that join several options run only after the last
// word is read, since options may come in any order. A refused value ends the parse with false and
// a message in *error. SplitUrlCredentials stands apart: it works on one URL at a time, once
// parsing is done.
enum class Id {
  kOutput,
  kRemoteName,
  kData,
  kForm,
  kHeader,
  kRequest,
  kHead,
  kUser,
  kUserAgent,
  kMaxTime,
  kConnectTimeout,
  kIdleTimeout,
  kCookie,
  kCookieJar,
  kNoCookies,
  kCache,
  kCaFile,
  kInsecure,
  kProxy,
  kWriteOut,
  kRetry,
  kRetryDelay,
  kContinueAt,
  kLocation,
  kCompressed,
  kInclude,
  kVerbose,
  kFail,
  kParallel,
  kProgress,
  kSilent,
  kHelp,
  kVersion,
};

// One row of the table. Two rows may share an Id, as "idle-timeout" and "timeout" do, which makes
// one an alias of the other.
struct OptionSpec {
  char short_name;  // 0 when there is only a long name
  const char* long_name;
  bool takes_value;
  Id id;
};

// Rows may be reordered freely, because the index behind a long option's code is both made and
// read from this array. Every row needs a long name: a null name would end getopt_long's table
// early. A short letter must not be used twice, since FindShort returns the first match.
constexpr OptionSpec kOptions[] = {
    {'o', "output", true, Id::kOutput},
    {'O', "remote-name", false, Id::kRemoteName},
    {'d', "data", true, Id::kData},
    {'F', "form", true, Id::kForm},
    {'H', "header", true, Id::kHeader},
    {'X', "request", true, Id::kRequest},
    {'I', "head", false, Id::kHead},
    {'u', "user", true, Id::kUser},
    {'A', "user-agent", true, Id::kUserAgent},
    {'m', "max-time", true, Id::kMaxTime},
    {0, "connect-timeout", true, Id::kConnectTimeout},
    {0, "idle-timeout", true, Id::kIdleTimeout},
    {0, "timeout", true, Id::kIdleTimeout},
    {'b', "cookie", true, Id::kCookie},
    {'c', "cookie-jar", true, Id::kCookieJar},
    {0, "no-cookies", false, Id::kNoCookies},
    {0, "cache", false, Id::kCache},
    {0, "cacert", true, Id::kCaFile},
    {'k', "insecure", false, Id::kInsecure},
    {'x', "proxy", true, Id::kProxy},
    {'w', "write-out", true, Id::kWriteOut},
    {0, "retry", true, Id::kRetry},
    {0, "retry-delay", true, Id::kRetryDelay},
    {'C', "continue-at", true, Id::kContinueAt},
    {'L', "location", false, Id::kLocation},
    {0, "compressed", false, Id::kCompressed},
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

// The test against 0 keeps a row that has only a long name from matching a code of 0.
const OptionSpec* FindShort(int c) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.short_name != 0 && spec.short_name == c)
      return &spec;
  }
  return nullptr;
}

// Gives null for a code outside the table, so ParseArguments can also use it to tell long options
// from short ones: 'o' is 111, below kLongBase, while 266 is index 10, "connect-timeout". For a
// small code the subtraction wraps to a huge index, which is not used because both bounds are
// tested first.
const OptionSpec* LongSpec(int code) {
  size_t index = static_cast<size_t>(code - kLongBase);
  return code >= kLongBase && index < kOptionCount ? &kOptions[index] : nullptr;
}

// "-" for RETURN_IN_ORDER (URLs come back as code 1, in place, whatever
// POSIXLY_CORRECT says), ":" for silent errors that tell a missing value
// apart, then the short options.
std::string ShortOptions() {
  // With the present table the text begins "-:o:Od:F:H:X:Iu:", where a colon after a letter marks
  // an option that takes a value.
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

// The null flag pointer in each entry makes getopt_long return the entry's code rather than store
// it somewhere. The names point at the literals in kOptions, so they stay valid after the table is
// copied or moved.
std::vector<option> LongOptions() {
  std::vector<option> table;
  for (size_t i = 0; i < kOptionCount; ++i) {
    table.push_back({kOptions[i].long_name,
                     kOptions[i].takes_value ? required_argument : no_argument,
                     nullptr, kLongBase + static_cast<int>(i)});
  }
  // getopt_long finds the end of the table by this all-zero entry.
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// The name of a long option as written in `arg` ("--name" or
// "--name=value").
std::string WrittenName(const char* arg) {
  // Needs an argument of at least two characters. "--retry=3" gives "retry"; without a '=' find
  // returns npos and the whole name is kept.
  std::string text = arg + 2;
  return text.substr(0, text.find('='));
}

// Control characters (CR and LF above all) would let one -H value
// smuggle further fields into the request.
bool HasControl(const std::string& text) {
  // Reading the bytes as unsigned keeps UTF-8 bytes of 0x80 and up from looking negative and so
  // falling below 0x20. A tab passes.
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
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours stay
  // out, as '@' becomes 0x60, just below 'a', and '[' becomes 0x7b, just above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
    return true;
  // strchr also finds the string's closing null, so a zero byte has to be ruled out separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Splits "Name: value" and trims the value, so "Accept:  text/html " gives "Accept" and
// "text/html". An empty value is accepted, an empty name is not. *field is written only on
// success.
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
  // A space is no token character, so "Name : value" is refused here rather than trimmed.
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) {
      *error = "header name '" + name + "' is not a valid field name";
      return false;
    }
  }
  std::string value = text.substr(colon + 1);
  size_t first = value.find_first_not_of(" \t");
  // A value made only of blanks becomes empty here; find_last_not_of then returns npos and the
  // resize below is to 0.
  value = first == std::string::npos ? std::string() : value.substr(first);
  size_t last = value.find_last_not_of(" \t");
  value.resize(last == std::string::npos ? 0 : last + 1);
  // Trimming took away only spaces and tabs, so a CR or LF at either end of the value is still
  // caught.
  if (HasControl(value)) {
    *error = "header '" + name + "' holds a control character";
    return false;
  }
  field->name = name;
  field->value = value;
  return true;
}

// A count above kMaxParallel is lowered to it, not refused; 0, signs and any other non-digit are
// errors.
bool ParseParallel(const std::string& text, int* out, std::string* error) {
  bool digits = !text.empty() &&
                text.find_first_not_of("0123456789") == std::string::npos;
  // This is npos for "" and for "000", so the test below also ensures that the substr after it
  // starts inside the text. "007" leaves "7".
  size_t nonzero = text.find_first_not_of('0');
  if (!digits || nonzero == std::string::npos) {
    *error = "--parallel needs a whole number of 1 or more, not '" + text + "'";
    return false;
  }
  // Compare as text first so that a huge count cannot overflow.
  std::string significant = text.substr(nonzero);
  // Nine digits make at most 999999999, which fits even a 32-bit long. Anything longer counts as
  // over the limit without being converted.
  if (significant.size() > 9) {
    *out = kMaxParallel;
    return true;
  }
  long n = std::strtol(significant.c_str(), nullptr, 10);
  *out = n > kMaxParallel ? kMaxParallel : static_cast<int>(n);
  return true;
}

// In seconds, some 31 years; the limit itself is still accepted.
constexpr double kMaxTimeout = 1e9;

// A finite decimal number of seconds, above 0 (or at 0 when `zero_ok`).
bool ParseSeconds(const std::string& text,
                  const char* option,
                  bool zero_ok,
                  double* out,
                  std::string* error) {
  // strtod sets errno on a range error but does not clear it on success, so an ERANGE left by an
  // earlier call would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  // end is left at the first character strtod did not use, so "5s" fails on the 's' while "1.5"
  // and "1e3" are read whole. An empty text leaves end at the closing null as well, hence its own
  // test.
  double seconds = std::strtod(text.c_str(), &end);
  // strtod also takes "inf", "nan" and hexadecimal forms; only a finite
  // decimal number is a time. The upper bound keeps the value meaningful
  // once narrowed to the record's float.
  if (text.empty() || *end != '\0' || errno == ERANGE ||
      !std::isfinite(seconds) || seconds < 0 || (seconds == 0 && !zero_ok) ||
      seconds > kMaxTimeout || text.find_first_of("xX") != std::string::npos) {
    *error = std::string(option) + " needs a number of seconds " +
             (zero_ok ? "of 0 or more" : "above 0") + ", not '" + text + "'";
    return false;
  }
  *out = seconds;
  return true;
}

// Unlike ParseParallel this takes 0, which means no retry. Larger counts are lowered to
// kMaxRetries.
bool ParseRetries(const std::string& text, int* out, std::string* error) {
  if (text.empty() ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    *error = "--retry needs a whole number of 0 or more, not '" + text + "'";
    return false;
  }
  size_t nonzero = text.find_first_not_of('0');
  // All zeros must be answered here, since substr with npos as its start would throw.
  if (nonzero == std::string::npos) {
    *out = 0;
    return true;
  }
  std::string significant = text.substr(nonzero);
  // The digits are counted without leading zeros, so "0000000005" is 5 and not taken for a huge
  // number.
  long n = significant.size() > 9
               ? kMaxRetries
               : std::strtol(significant.c_str(), nullptr, 10);
  *out = n > kMaxRetries ? kMaxRetries : static_cast<int>(n);
  return true;
}

// A byte offset: digits only, at most 18 of them after leading zeros, so
// that it fits in a long long.
bool ParseOffset(const std::string& text, long long* out, std::string* error) {
  // Leading zeros are not counted, and a text of zeros alone gives 0. The largest value let
  // through, eighteen nines, is below the long long limit of about 9.2e18. As a sign is refused,
  // the result is never negative, which leaves -1 free to stand for "-".
  const size_t nonzero = text.find_first_not_of('0');
  if (text.empty() ||
      text.find_first_not_of("0123456789") != std::string::npos ||
      (nonzero != std::string::npos && text.size() - nonzero > 18)) {
    *error =
        "--continue-at takes a byte offset or '-' (the size of the output "
        "file), not '" +
        text + "'";
    return false;
  }
  *out = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// "pic=@a.png" becomes a file part with value "a.png", and "note=" a text part with an empty
// value. The file is not opened here. *part may be half filled on failure, so the caller must not
// keep it then.
bool ParseFormPart(const std::string& text,
                   FormPart* part,
                   std::string* error) {
  // The first '=' separates, so "a=b=c" is the name "a" with the value "b=c".
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    *error = "--form needs 'name=value' or 'name=@FILE', not '" + text + "'";
    return false;
  }
  part->name = text.substr(0, equals);
  // In a multipart/form-data body the name stands between quotes in a part's header, where a quote
  // or line break of its own could end it early.
  if (HasControl(part->name) || part->name.find('"') != std::string::npos) {
    *error =
        "--form name '" + part->name + "' holds a quote or control character";
    return false;
  }
  std::string value = text.substr(equals + 1);
  part->is_file = !value.empty() && value[0] == '@';
  part->value = part->is_file ? value.substr(1) : value;
  if (part->is_file && part->value.empty()) {
    *error = "--form '" + text + "' names no file";
    return false;
  }
  return true;
}

// Stores one option. value is "" for an option that takes none. Data, header and form options add
// up in the order written; for the other options with a value a later use replaces the earlier
// one.
bool Apply(const OptionSpec& spec,
           const std::string& value,
           Options* o,
           std::string* error) {
  // There is no default case, so a compiler that checks switches over enums can warn when a new Id
  // is not handled.
  switch (spec.id) {
    case Id::kOutput:
      o->output_file = value;
      return true;
    case Id::kRemoteName:
      o->remote_name = true;
      return true;
    // Kept as written; a leading '@' is not looked at during the parse.
    case Id::kData:
      o->data.push_back(value);
      return true;
    case Id::kHeader: {
      HeaderField field;
      if (!ParseHeader(value, &field, error))
        return false;
      // The library writes the field itself and would drop this one.
      if (EqualsNoCase(field.name, "User-Agent")) {
        *error = "the User-Agent field is set with -A (--user-agent), not -H";
        return false;
      }
      o->headers.push_back(field);
      return true;
    }
    // Splits at the first colon, so a password may hold colons: "ann:a:b" is user "ann", password
    // "a:b". Without a colon the whole text is the user and the password is empty.
    case Id::kUser: {
      size_t colon = value.find(':');
      o->has_credentials = true;
      o->user = value.substr(0, colon);
      o->password =
          colon == std::string::npos ? std::string() : value.substr(colon + 1);
      return true;
    }
    // The flag tells an empty text given with -A apart from no -A at all.
    case Id::kUserAgent:
      o->has_user_agent = true;
      o->user_agent = value;
      if (HasControl(value)) {
        *error = "--user-agent holds a control character";
        return false;
      }
      return true;
    case Id::kMaxTime:
      return ParseSeconds(value, "--max-time", false, &o->max_time_seconds,
                          error);
    case Id::kConnectTimeout:
      return ParseSeconds(value, "--connect-timeout", false,
                          &o->connect_timeout_seconds, error);
    case Id::kIdleTimeout:
      return ParseSeconds(value, "--idle-timeout", false,
                          &o->idle_timeout_seconds, error);
    // Whether this is a cookie text or a jar file depends on the file system, so main decides it
    // later and only emptiness is checked here.
    case Id::kCookie:
      if (value.empty()) {
        *error = "--cookie needs a cookie text or a jar file name";
        return false;
      }
      o->cookie = value;
      return true;
    case Id::kCookieJar:
      if (value.empty()) {
        *error = "--cookie-jar needs a file name";
        return false;
      }
      o->cookie_out = value;
      return true;
    case Id::kCaFile:
      if (value.empty()) {
        *error = "--cacert needs a file name";
        return false;
      }
      o->ca_file = value;
      return true;
    // Listed in the table so that it gets this explanation instead of being called an unknown
    // option.
    case Id::kInsecure:
      *error =
          "--insecure is refused: certificates are always verified; trust "
          "another certificate authority with --cacert FILE";
      return false;
    case Id::kProxy:
      if (HasControl(value)) {
        *error = "--proxy needs a proxy URL such as http://host:port";
        return false;
      }
      // A proxy without a scheme is spoken to in plain http.
      o->proxy = value.empty() || value.find("://") != std::string::npos
                     ? value
                     : "http://" + value;
      o->has_proxy = true;
      return true;
    case Id::kWriteOut:
      o->write_out = value;
      return true;
    case Id::kRetry:
      return ParseRetries(value, &o->retries, error);
    case Id::kRetryDelay:
      return ParseSeconds(value, "--retry-delay", true, &o->retry_delay, error);
    // The offset -1 means "from the size of the output file"; whether there is such a file is
    // checked after the loop, when -o and -O are known.
    case Id::kContinueAt:
      o->resume = true;
      if (value == "-") {
        o->resume_offset = -1;
        return true;
      }
      return ParseOffset(value, &o->resume_offset, error);
    case Id::kLocation:
    case Id::kCompressed:
      return true;  // redirects are always followed, bodies always decoded
    case Id::kForm: {
      FormPart part;
      if (!ParseFormPart(value, &part, error))
        return false;
      o->form.push_back(part);
      return true;
    }
    // The method is kept in the case it was written in. The token test also keeps out spaces and
    // line breaks, which would break up the request line.
    case Id::kRequest:
      if (value.empty()) {
        *error = "--request needs a method";
        return false;
      }
      for (unsigned char c : value) {
        if (!IsTokenChar(c)) {
          *error = "--request method '" + value + "' is not a valid method";
          return false;
        }
      }
      o->method = value;
      return true;
    case Id::kHead:
      o->head = true;
      return true;
    case Id::kNoCookies:
      o->no_cookies = true;
      return true;
    case Id::kCache:
      o->cache = true;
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
    // Writes the same field as --silent, so the later of the two wins: "-s --progress bar" shows
    // the bar.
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
  // Reached only by an Id without a case above; *error is then left unset.
  return false;
}

}  // namespace

// args holds the words after the program name. On false *options may be partly filled and should
// not be used. The parse runs on getopt's global variables, so two calls must not overlap in time.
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
  // The pointers are taken only once texts is complete, because adding a string later could move
  // the others and leave argv pointing at freed memory.
  for (std::string& text : texts)
    argv.push_back(&text[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(texts.size());
  // Both tables are named locals because getopt_long is handed raw pointers into them on every
  // turn of the loop.
  const std::string short_options = ShortOptions();
  const std::vector<option> long_options = LongOptions();

  // optind 0 makes GNU getopt start afresh, whatever an earlier parse left.
  optind = 0;
  // Stops getopt from printing its own messages; the texts are built below in lwget's wording.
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
      // optopt holds the long option's code, the short option's character, or 0 for a long name
      // that getopt_long could not match. So "--output" without its value gives 256 and a spec,
      // while "-o" without one gives 111 and null.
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
      // For "--retry 3" optind is 3 afterwards and optarg is argv[2] itself, so the name is in
      // argv[1]. For "--retry=3" optind is 2 and optarg points inside argv[1], so the name is
      // there too. Pointers are compared, not texts. The indexes hold because the leading '-' in
      // the short options keeps getopt from reordering argv.
      const std::string name = WrittenName(argv[at]);
      if (name != spec->long_name) {
        *error = "unknown option '--" + name + "'";
        return false;
      }
    }
    // optarg is null for an option without a value, and a std::string must not be built from null.
    if (!Apply(*spec, optarg ? optarg : "", options, error))
      return false;
  }
  // After "--" the rest are URLs.
  for (int i = optind; i < argc; ++i)
    options->urls.push_back(argv[i]);
  // Lets "lwget --help" pass without a URL and skips the rules on combinations. A bad option
  // anywhere before "--" has already failed in the loop.
  if (options->help || options->version)
    return true;
  if (options->urls.empty()) {
    *error = "no URL given";
    return false;
  }
  // Any -o counts here, even "-o -".
  if (options->remote_name && !options->output_file.empty()) {
    *error = "--output and --remote-name cannot be combined";
    return false;
  }
  // Both fill the one request body, so neither could be kept beside the other.
  if (!options->data.empty() && !options->form.empty()) {
    *error = "--data and --form cannot be combined";
    return false;
  }
  if (options->head && (!options->data.empty() || !options->form.empty())) {
    *error =
        "--head sends no body: it cannot be combined with --data or --form";
    return false;
  }
  if (options->resume) {
    // Standard output is the target when -o is absent or "-" and there is no -O. A numeric offset
    // still works there; only "-" needs a file whose size can be taken.
    const bool to_stdout =
        !options->remote_name &&
        (options->output_file.empty() || options->output_file == "-");
    if (to_stdout && options->resume_offset < 0) {
      *error = "--continue-at - needs a file to go on with: -o FILE or -O";
      return false;
    }
    // One -o file cannot be resumed for several URLs, whereas -O names a file for each URL and so
    // may take many.
    if (!to_stdout && !options->remote_name && options->urls.size() > 1) {
      *error = "--continue-at with -o takes one URL";
      return false;
    }
  }
  // Checking the format now reports a mistake in it before anything is transferred.
  if (!options->write_out.empty() && !CheckWriteOut(options->write_out, error))
    return false;
  return true;
}

bool SplitUrlCredentials(const std::string& url,
                         std::string* bare_url,
                         std::string* user,
                         std::string* password) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos)
    return false;
  size_t start = scheme_end + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos)
    end = url.size();
  size_t at = url.rfind('@', end - 1);
  if (at == std::string::npos || at < start || end == start)
    return false;
  std::string userinfo = url.substr(start, at - start);
  // The split comes before the escapes are decoded, so a "%3A" in the user name is not mistaken
  // for the separator.
  size_t colon = userinfo.find(':');
  *user = veltro::platform::DecodePercentEscapes(userinfo.substr(0, colon));
  *password =
      colon == std::string::npos
          ? std::string()
          : veltro::platform::DecodePercentEscapes(userinfo.substr(colon + 1));
  *bare_url = url.substr(0, start) + url.substr(at + 1);
  return true;
}

// Ends in a newline because main's UsageError prints its own hint straight after it.
const char* UsageLine() {
  return "usage: lwget [OPTIONS] URL...\n";
}

// Plain text for fputs, not a printf format, so "%{http_code}" needs no doubled percent sign. The
// usage line is a second copy of UsageLine's, and the defaults and exit codes are written out by
// hand, so a change to any of them has to be made here as well.
const char* HelpText() {
  return "usage: lwget [OPTIONS] URL...\n"
         "Transfers each URL over HTTP or HTTPS and writes the body.\n"
         "\n"
         "  -o, --output FILE        write the bodies to FILE (default: "
         "standard output)\n"
         "  -O, --remote-name        write each body to a file named after its "
         "URL\n"
         "  -C, --continue-at N|-    go on from byte N, or from the size of "
         "the file\n"
         "  -d, --data TEXT|@FILE    send a body (a POST); repeats joined with "
         "'&'\n"
         "  -F, --form NAME=VALUE|NAME=@FILE  send a multipart/form-data body\n"
         "  -X, --request METHOD     the request method\n"
         "  -I, --head               a HEAD request; print the response head\n"
         "  -H, --header 'N: V'      add a request header field\n"
         "  -u, --user USER:PASS     credentials offered when the server asks\n"
         "  -A, --user-agent TEXT    text added to the user agent "
         "(lwget/VERSION)\n"
         "  -b, --cookie TEXT|FILE   send the cookies 'a=1; b=2', or use the "
         "jar FILE\n"
         "  -c, --cookie-jar FILE    save the cookie jar to FILE at exit\n"
         "      --no-cookies         skip the library's cookie handling\n"
         "      --cache              answer from the HTTP cache when its rules "
         "allow,\n"
         "                           and store what they allow (kept in\n"
         "                           $LOOMWIRE_CACHE_DIR, else for this run "
         "only)\n"
         "      --cacert FILE        also trust the certificate authorities "
         "in FILE\n"
         "  -x, --proxy URL          send the requests through this proxy\n"
         "  -m, --max-time SECONDS   give up a transfer after this long\n"
         "      --connect-timeout SECONDS  give up connecting after this long\n"
         "      --idle-timeout SECONDS     give up after this long without "
         "progress\n"
         "                           (60; also --timeout)\n"
         "      --retry N            retry time-outs, failed connections and "
         "408,\n"
         "                           429, 500, 502, 503, 504 up to N times\n"
         "      --retry-delay SECONDS  wait between retries (default: 1, "
         "doubling)\n"
         "  -w, --write-out FORMAT   print FORMAT after each transfer, e.g. "
         "'%{http_code}\\n'\n"
         "  -i, --include            print the response head before the body\n"
         "  -v, --verbose            print each request and response head on "
         "stderr\n"
         "  -f, --fail               exit with 22 when the status is 400 or "
         "more\n"
         "  -Z, --parallel N         run up to N transfers at once (1)\n"
         "      --progress bar|none  show or hide the progress bar\n"
         "  -s, --silent             no progress bar\n"
         "  -L, --location           accepted: redirects are always followed\n"
         "      --compressed         accepted: bodies are always decoded\n"
         "  -h, --help               this text (more in lwget(1))\n"
         "  -V, --version            the versions of lwget and the library\n"
         "\n"
         "Exit status: 0 success, 2 bad usage, 6 host not found, 7 cannot "
         "connect,\n"
         "22 HTTP error with --fail, 23 write error, 28 time-out, 47 too many\n"
         "redirects, 1 any other failure. With several URLs the highest "
         "wins.\n";
}

}  // namespace lwget
