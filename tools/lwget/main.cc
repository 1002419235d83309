// lwget: a command-line HTTP client built on the library's public
// interface.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/user_agent.h"
#include "tools/lwget/options.h"
#include "tools/lwget/output.h"
#include "tools/lwget/reporter.h"
#include "tools/lwget/run.h"
#include "loomwire/version/version.h"
#include "loomwire/xml/factories.h"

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
  if (!options.cookie_jar.empty() && options.no_cookies)
    return UsageError("--cookie-jar and --no-cookies cannot be combined");
  if (!options.cookie_jar.empty() &&
      !CheckCookieJarFile(options.cookie_jar, &error))
    return UsageError(error);

  // Every URL is checked before the first transfer, so that a typo in the
  // last one does not leave the others half done.
  std::vector<std::string> remote_names(options.urls.size());
  for (size_t i = 0; i < options.urls.size(); ++i) {
    std::string path;
    if (!CheckUrl(options.urls[i], &path, &error))
      return UsageError(error);
    if (options.remote_name &&
        !lwget::RemoteFileName(path, &remote_names[i], &error))
      return UsageError(error + " (" + options.urls[i] + ")");
  }

  lwget::RunContext context;
  context.options = &options;
  context.has_body = !options.data.empty();
  if (context.has_body &&
      !lwget::LoadRequestBody(options.data, &context.body, &error))
    return UsageError(error);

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

  bool bar = options.progress == lwget::ProgressMode::kBar ||
             (options.progress == lwget::ProgressMode::kAuto &&
              ::isatty(STDERR_FILENO));
  lwget::ProgressReporter reporter(
      stderr, lwget::ProgressReporter::TerminalWidth(STDERR_FILENO));
  context.progress = bar ? &reporter : nullptr;

  if (!options.cookie_jar.empty()) {
    CookieJar::cookie_jar_path_ = veltro_ustring(options.cookie_jar);
    CookieJar::Get();  // loads the file
  }
  int status = lwget::RunTransfers(context, remote_names);
  if (!options.cookie_jar.empty() && !SaveCookieJar(options.cookie_jar))
    status = lwget::WorseStatus(status, lwget::kExitTransferFailed);
  return status;
}
