/*
 * Works out what goes into a transfer and what its results mean, each function computing from its
 * arguments alone, so none depends on an earlier call. The URL is split two ways: TransferUrl cuts
 * out the user info that UrlCredential decodes. The limit functions bound their seconds before
 * converting them, because casting a double that the integer type cannot hold is undefined. Two
 * functions lean on others: FailureDetail passes its finished text through WithoutUserInfo, and
 * RedirectRequest compares origins to decide which fields go along.
 */
#include "loomwire/platform/http_rules.h"

#include <cstring>
#include <utility>

#include "loomwire/platform/escapes.h"
#include "loomwire/platform/origin.h"

namespace veltro {
namespace platform {

using Clock = std::chrono::steady_clock;

bool IsFileUrl(const Url& url) {
  return url.SchemeIs("file");
}

std::string TransferUrl(const Url& url) {
  const std::string& absolute = url.AbsoluteString();
  std::string text = absolute;
  // Cutting the tail first is harmless to the offsets below: everything before the '#' keeps its
  // place in the copy.
  auto hash = text.find('#');
  if (hash != std::string::npos)
    text.resize(hash);
  auto user = url.UserView();
  if (user) {
    // The userinfo ends at the '@' before the host. The views point into
    // `absolute`, so offsets are taken from it, not from the copy.
    auto host = url.HostView();
    std::size_t start =
        static_cast<std::size_t>(user->data() - absolute.data());
    std::size_t end =
        host ? static_cast<std::size_t>(host->data() - absolute.data()) : start;
    if (end > start && end <= text.size())
      text.erase(start, end - start);
  }
  return text;
}

namespace {

// Text whose escapes do not decode is used as written, so a stray '%' in a password does not lose
// the credential.
std::string Unescaped(std::string_view text) {
  auto decoded = ReplacePercentEscapes(text);
  return decoded ? *decoded : std::string(text);
}

}  // namespace

std::optional<Credential> UrlCredential(const Url& url) {
  auto user = url.UserView();
  if (!user)
    return std::nullopt;
  Credential credential;
  credential.user = Unescaped(*user);
  if (auto password = url.PasswordView())
    credential.password = Unescaped(*password);
  credential.persistence = kCredentialPersistenceNone;
  return credential;
}

// Each pass reads one token, then skips to the next comma outside quotes. For `Digest realm="a,
// Basic", Basic` the quoted comma is passed over, the second pass starts at the last Basic, and
// both bits are set.
long OfferedSchemes(std::string_view value) {
  long schemes = 0;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() &&
           (value[i] == ' ' || value[i] == '\t' || value[i] == ','))
      ++i;
    std::size_t start = i;
    while (i < value.size() && value[i] != ' ' && value[i] != ',' &&
           value[i] != '\t' && value[i] != '=')
      ++i;
    std::string_view token = value.substr(start, i - start);
    // A token directly followed by '=' is a parameter of the challenge before it, such as
    // nonce="x" after a comma, and names no scheme.
    bool is_scheme = i >= value.size() || value[i] != '=';
    if (is_scheme && EqualsNoCase(token, "basic"))
      schemes |= CURLAUTH_BASIC;
    else if (is_scheme && EqualsNoCase(token, "digest"))
      schemes |= CURLAUTH_DIGEST;
    // Skip to the next comma outside a quoted string.
    bool quoted = false;
    // A backslash inside quotes skips the character after it, so \" does not close the string and
    // expose a comma that belongs to it.
    while (i < value.size()) {
      char c = value[i];
      if (c == '"')
        quoted = !quoted;
      else if (c == '\\' && quoted && i + 1 < value.size())
        ++i;
      else if (c == ',' && !quoted)
        break;
      ++i;
    }
  }
  return schemes;
}

int64_t ParseLength(std::string_view text) {
  // Eighteen nines are below the int64_t maximum of about 9.2e18, so the loop needs no overflow
  // check. Leading zeros count towards the 18 characters; a sign or a space gives -1.
  if (text.empty() || text.size() > 18)
    return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

Clock::duration IdleLimit(const UrlRequest& request) {
  double seconds = request.timeout_seconds;
  // Written as a negation so that NaN, for which every comparison is false, is caught along with
  // zero and negatives. The bound of 1e7 seconds, about 115 days, is 1e16 in nanoseconds and so
  // fits 64-bit ticks.
  if (!(seconds > 0) || seconds > 1e7)
    seconds = 1e7;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds));
}

std::optional<Clock::duration> TotalLimit(const UrlRequest& request) {
  double seconds = request.total_timeout_seconds;
  // Unlike in IdleLimit, zero, negatives and NaN give no limit at all instead of the longest one;
  // infinity is cut to 1e7 below.
  if (!(seconds > 0))
    return std::nullopt;
  if (seconds >= 1e7)
    seconds = 1e7;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds));
}

long ConnectLimitMilliseconds(const UrlRequest& request) {
  double seconds = request.connect_timeout_seconds;
  if (!(seconds > 0))
    return 0;
  if (seconds >= 1e7)
    seconds = 1e7;
  long ms = static_cast<long>(seconds * 1000.0);
  // A limit of 0.0004 seconds truncates to 0 ms, which libcurl would read as its default; 1 keeps
  // it a very short limit.
  return ms > 0 ? ms : 1;
}

// Several codes share one result, and a code without a case here ends up as kBadServerResponse, so
// one that callers must tell apart needs its own case.
ErrorCode ErrorForCurl(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return ErrorCode::kUnsupportedUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorCode::kCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return ErrorCode::kCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::kTimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorCode::kTooManyRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return ErrorCode::kSecureConnectionFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return ErrorCode::kNetworkConnectionLost;
    case CURLE_FILE_COULDNT_READ_FILE:
      return ErrorCode::kFileDoesNotExist;
    case CURLE_OUT_OF_MEMORY:
      // Also what libcurl reports when a body decodes to more than its
      // pause buffer holds.
      return ErrorCode::kResponseTooLarge;
    default:
      return ErrorCode::kBadServerResponse;
  }
}

std::string WithoutUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at)) {
    std::size_t start = at + 3;
    // The authority ends where the path, query or fragment starts, or
    // where the text around the URL goes on.
    std::size_t end = text.find_first_of("/?#\\ \t\r\n\"'<>", start);
    if (end == std::string_view::npos)
      end = text.size();
    // The last '@' of the authority counts, so a password that holds a raw '@' goes as a whole.
    // The search can run back past `start` into earlier text, hence the range check that follows.
    std::size_t at_sign = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at_sign != std::string_view::npos && at_sign >= start &&
        at_sign < end) {
      out.append(text.substr(done, start - done));
      done = at_sign + 1;
    }
    at = end;
  }
  out.append(text.substr(done));
  return out;
}

std::string FailureDetail(CURLcode code,
                          std::string_view message,
                          long os_error) {
  // Line ends are trimmed so that the system's text can follow on the same line, and a message of
  // line ends alone counts as empty.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.remove_suffix(1);
  std::string detail(
      message.empty() ? std::string_view(curl_easy_strerror(code)) : message);
  // libcurl keeps the OS error of a handle from one transfer to the next
  // and sets it anew only where a socket call failed; a failed connect is
  // the one failure whose text does not name it already.
  if (os_error != 0 && code == CURLE_COULDNT_CONNECT) {
    char buffer[128];
    // The GNU form: the text may or may not be in `buffer`.
    const char* text =
        strerror_r(static_cast<int>(os_error), buffer, sizeof buffer);
    // Keeps the same reason from appearing twice when the message already includes the system's
    // text.
    if (detail.find(text) == std::string::npos) {
      detail += " (";
      detail += text;
      detail += ')';
    }
  }
  // Done last, so that it covers the message whichever source it came from.
  return WithoutUserInfo(detail);
}

bool IsSendableField(std::string_view name, std::string_view value) {
  if (name.empty())
    return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // Refuses control characters, space, DEL and bytes outside ASCII; a ':' would end the name
    // early. The value check below is looser: tabs, bytes above 0x7F and an empty value pass.
    if (u <= 0x20 || u >= 0x7F || c == ':')
      return false;
  }
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0')
      return false;
  return true;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

RedirectedRequest RedirectRequest(const UrlRequest& current,
                                  int status,
                                  Url target) {
  // Starts from a full copy, so whatever is not changed below carries over. `current` stays
  // untouched because its URL is compared further down.
  RedirectedRequest next{current, false};
  UrlRequest& request = next.request;
  request.url = std::move(target);
  // A 303 to DELETE becomes a GET and HEAD stays HEAD; a 302 to PUT stays a PUT with its body.
  bool to_get = (status == 303 && request.method != "HEAD") ||
                ((status == 301 || status == 302) && request.method == "POST");
  if (to_get) {
    request.method = "GET";
    request.body.clear();
    request.header_fields.erase("Content-Type");
    request.header_fields.erase("Content-Length");
  }
  if (Origin(request.url) != Origin(current.url)) {
    request.header_fields.erase("Authorization");
    request.header_fields.erase("Proxy-Authorization");
    request.header_fields.erase("Cookie");
    next.other_origin = true;
  }
  return next;
}

}  // namespace platform
}  // namespace veltro
