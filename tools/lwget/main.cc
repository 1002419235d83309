// lwget: a command-line HTTP client built on the library's public
// interface.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/user_agent.h"
#include "loomwire/platform/proxy.h"
#include "loomwire/version/version.h"
#include "loomwire/xml/factories.h"
#include "tools/lwget/options.h"
#include "tools/lwget/output.h"
#include "tools/lwget/reporter.h"
#include "tools/lwget/run.h"

namespace {

using veltro::internet::CookieJar;
using veltro::internet::InternetData;
using veltro::internet::UserAgent;
using veltro::utils::veltro_ustring;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "lwget: %s\n%sTry 'lwget --help' for more.\n",
               message.c_str(), lwget::UsageLine());
  return lwget::kExitUsage;
}

// "14.1.1283" from the library's version text, or its version number.
std::string LibraryVersion() {
  std::string text(reinterpret_cast<const char*>(LoomwireVersionString));
  const std::string marker = "PROJECT:loomwire-";
  size_t at = text.find(marker);
  if (at != std::string::npos) {
    std::string version = text.substr(at + marker.size());
    size_t end = version.find_first_of(" \r\n");
    return version.substr(0, end);
  }
  char number[32];
  std::snprintf(number, sizeof number, "%.1f", LoomwireVersionNumber);
  return number;
}

// Checks a URL as the library will read it. On success *path is the URL's
// path, escaped, for the -O name.
bool CheckUrl(const std::string& url, std::string* path, std::string* error) {
  InternetData probe{veltro_ustring(url)};
  std::string scheme = probe.GetScheme().utf8();
  if (scheme.empty()) {
    *error = "cannot parse URL '" + url + "'";
    if (url.find("://") == std::string::npos)
      *error += " (it needs a scheme, such as http://)";
    return false;
  }
  // The library's own verdict: whether its transport could load the
  // request at all. Nothing is sent.
  if (!probe.TestConnection(false, nullptr)) {
    if (scheme != "http" && scheme != "https" && scheme != "file")
      *error = "unsupported scheme '" + scheme + "' in URL '" + url + "'";
    else if (probe.GetHostName().empty() && scheme != "file")
      *error = "cannot parse URL '" + url + "': it names no host";
    else
      *error = "cannot parse URL '" + url + "'";
    return false;
  }
  *path = probe.GetPath().utf8();
  return true;
}

// The jar is saved over its file at exit, so a file that the library
// cannot read as a jar (a typo naming some other file) would be replaced by
// an empty jar: it is refused before anything is sent. An empty file is a
// new jar. A missing file is created, so its folder must exist. Only
// information about the path is read here, so a FIFO does not block.
bool CheckCookieJarFile(const std::string& path, std::string* error) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : path.substr(0, slash);
    struct stat folder_info;
    if (::stat(folder.c_str(), &folder_info) != 0 ||
        !S_ISDIR(folder_info.st_mode)) {
      *error =
          "cannot create cookie jar '" + path + "': no folder '" + folder + "'";
      return false;
    }
    return true;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = "cookie jar '" + path + "' is a folder";
    return false;
  }
  // A device, FIFO or socket holds no jar, and one is never written to.
  if (!S_ISREG(info.st_mode)) {
    *error = "cookie jar '" + path + "' is not a regular file";
    return false;
  }
  if (info.st_size == 0)
    return true;
  veltro::IXMLInput* reader = veltro::Get_IXMLInput(veltro_ustring(path));
  bool is_jar = reader && reader->BeginNode(u"CookieJar");
  veltro::End_IXMLInput(&reader);
  if (!is_jar) {
    *error = "'" + path + "' is not a cookie jar file; it is left as it is";
    return false;
  }
  return true;
}

bool HasControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f)
      return true;
  }
  return false;
}

// Saves the jar. The library reports a file it cannot write only through
// its error log; that is caught here, since the cookies are then lost.
bool SaveCookieJar(const std::string& path) {
  bool failed = false;
  auto previous = veltro::debug::SetLogSink(
      [&failed](const std::string&) { failed = true; });
  CookieJar::Terminate();
  veltro::debug::SetLogSink(previous);
  if (failed)
    lwget::PrintError(nullptr, "cannot save cookie jar '" + path + "'");
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output is reported as a write error instead
  // of ending the process silently.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  lwget::Options options;
  std::string error;
  if (!lwget::ParseArguments(args, &options, &error))
    return UsageError(error);
  if (options.help) {
    std::fputs(lwget::HelpText(), stdout);
    return lwget::kExitOk;
  }
  const std::string version = LibraryVersion();
  if (options.version) {
    std::printf("lwget %s\nLoomwire %s\n", version.c_str(), version.c_str());
    return lwget::kExitOk;
  }
  // -b is a cookie text when it holds "=" and names no file, else a jar.
  std::string jar_in;
  std::string cookie_text;
  if (!options.cookie.empty()) {
    struct stat info;
    if (options.cookie.find('=') != std::string::npos &&
        ::stat(options.cookie.c_str(), &info) != 0)
      cookie_text = options.cookie;
    else
      jar_in = options.cookie;
  }
  const bool use_jar = !jar_in.empty() || !options.cookie_out.empty();
  if (use_jar && options.no_cookies)
    return UsageError("a cookie jar and --no-cookies cannot be combined");
  if (!cookie_text.empty() && HasControl(cookie_text))
    return UsageError("--cookie holds a control character");
  for (const std::string& jar : {jar_in, options.cookie_out}) {
    if (!jar.empty() && !CheckCookieJarFile(jar, &error))
      return UsageError(error);
  }

  // The library reads its trust settings from the environment once, at
  // its first transfer: they go there first.
  if (!options.ca_file.empty()) {
    if (::access(options.ca_file.c_str(), R_OK) != 0)
      return UsageError("cannot read CA file '" + options.ca_file + "'");
    ::setenv("LOOMWIRE_CA_FILE", options.ca_file.c_str(), 1);
  }
  // -x replaces the environment's proxies; an empty one turns them off.
  if (options.has_proxy)
    veltro::platform::SetProxy(options.proxy);

  lwget::RunContext context;
  context.options = &options;
  context.cookie_text = cookie_text;
  context.use_jar = use_jar;

  // Every URL is checked before the first transfer, so that a typo in the
  // last one does not leave the others half done. Credentials written into
  // a URL are taken out of it and offered as -u would; -u wins.
  std::vector<std::string> remote_names(options.urls.size());
  for (size_t i = 0; i < options.urls.size(); ++i) {
    lwget::Target target;
    target.url = options.urls[i];
    std::string bare;
    std::string user;
    std::string password;
    if (lwget::SplitUrlCredentials(target.url, &bare, &user, &password)) {
      target.url = bare;
      target.has_credentials = true;
      target.user = user;
      target.password = password;
    }
    if (options.has_credentials) {
      target.has_credentials = true;
      target.user = options.user;
      target.password = options.password;
    }
    std::string path;
    if (!CheckUrl(target.url, &path, &error))
      return UsageError(error);
    if (options.remote_name &&
        !lwget::RemoteFileName(path, &remote_names[i], &error))
      return UsageError(error + " (" + target.url + ")");
    context.targets.push_back(target);
  }

  if (!options.form.empty()) {
    context.has_body = true;
    if (!lwget::BuildFormBody(options.form, &context.body,
                              &context.content_type, &error))
      return UsageError(error);
  }
  if (!options.data.empty()) {
    context.has_body = true;
    if (!lwget::LoadRequestBody(options.data, &context.body, &error))
      return UsageError(error);
  }

  // The library sends "default additional" when both are set and nothing
  // at all while the additional part is empty, so lwget's own name goes
  // in the additional part when the user gave none.
  const std::string own_name = "lwget/" + version;
  if (options.has_user_agent) {
    UserAgent::default_user_agent_ = veltro_ustring(own_name);
    UserAgent::additional_user_agent_ = veltro_ustring(options.user_agent);
  } else {
    UserAgent::default_user_agent_.clear();
    UserAgent::additional_user_agent_ = veltro_ustring(own_name);
  }

  // By default no bar while the body itself goes to the terminal: the two
  // would share its lines.
  const bool body_on_terminal =
      !options.remote_name &&
      (options.output_file.empty() || options.output_file == "-") &&
      ::isatty(STDOUT_FILENO);
  bool bar = options.progress == lwget::ProgressMode::kBar ||
             (options.progress == lwget::ProgressMode::kAuto &&
              ::isatty(STDERR_FILENO) && !body_on_terminal);
  lwget::ProgressReporter reporter(
      stderr, lwget::ProgressReporter::TerminalWidth(STDERR_FILENO));
  context.progress = bar ? &reporter : nullptr;

  if (use_jar) {
    // Loaded from -b's file only; -c alone starts an empty jar.
    CookieJar::cookie_jar_path_ = veltro_ustring(jar_in);
    CookieJar::Get();
  }
  int status = lwget::RunTransfers(context, remote_names);
  if (use_jar) {
    const std::string saved =
        options.cookie_out.empty() ? jar_in : options.cookie_out;
    CookieJar::cookie_jar_path_ = veltro_ustring(saved);
    if (!SaveCookieJar(saved))
      status = lwget::WorseStatus(status, lwget::kExitTransferFailed);
  }
  return status;
}
