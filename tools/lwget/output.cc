#include "tools/lwget/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loomwire/platform/error.h"
#include "loomwire/platform/escapes.h"

namespace lwget {

bool RemoteFileName(const std::string& url_path,
                    std::string* name,
                    std::string* error) {
  size_t slash = url_path.rfind('/');
  std::string segment =
      slash == std::string::npos ? url_path : url_path.substr(slash + 1);
  // Every escape decodes to its byte, valid UTF-8 or not: the name is the
  // server's, and the checks below see what the file would be called.
  std::string decoded = veltro::platform::DecodePercentEscapes(segment);
  if (decoded.empty()) {
    *error = "the URL's path has no file name to use with --remote-name";
    return false;
  }
  // After decoding, "%2F" or "%2E%2E" could name another folder: refuse
  // every name that is not one entry of the current folder.
  if (decoded == "." || decoded == ".." ||
      decoded.find('/') != std::string::npos ||
      decoded.find('\0') != std::string::npos) {
    *error = "refusing file name '" + segment +
             "': it would leave the current folder";
    return false;
  }
  *name = decoded;
  return true;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 511:
      return "Network Authentication Required";
  }
  return "";
}

std::string StatusLine(int status) {
  std::string line = "HTTP " + std::to_string(status);
  const char* reason = ReasonPhrase(status);
  if (*reason)
    line += std::string(" ") + reason;
  return line;
}

std::string HeadLines(const std::string& first_line,
                      const FieldLines& fields,
                      const std::string& prefix,
                      const std::string& end) {
  std::string text = prefix + first_line + end;
  for (const auto& field : fields)
    text += prefix + field.first + ": " + field.second + end;
  const size_t blank = prefix.find_last_not_of(' ');
  if (blank != std::string::npos)
    text.append(prefix, 0, blank + 1);
  return text + end;
}

namespace {

using veltro::platform::ErrorCode;

// The description inside the library's failure message, or the message.
std::string FailureDescription(const std::string& message) {
  const std::string prefix = "Internet request failed: ";
  return message.compare(0, prefix.size(), prefix) == 0
             ? message.substr(prefix.size())
             : message;
}

bool Describes(const std::string& description, ErrorCode code) {
  return description == veltro::platform::ErrorDescription(code);
}

}  // namespace

int ExitStatusForFailure(const std::string& message, int cause) {
  // The transfer layer's result codes that carry the same number as
  // lwget's statuses, each for one kind of failure.
  static constexpr int kSharedCauses[] = {
      kExitProxyNotFound,         kExitHostNotFound, kExitCannotConnect,
      kExitPartialBody,           kExitTimedOut,     kExitTlsHandshake,
      kExitTooManyRedirects,      kExitEmptyReply,   kExitReceiveFailed,
      kExitCertificateNotTrusted,
  };
  for (int shared : kSharedCauses) {
    if (cause == shared)
      return shared;
  }
  const std::string description = FailureDescription(message);
  struct Entry {
    ErrorCode code;
    int status;
  };
  // Failures the library ends itself, or without a cause lwget shares:
  // only kinds that stand for one failure each.
  static constexpr Entry kTable[] = {
      {ErrorCode::kCannotFindHost, kExitHostNotFound},
      {ErrorCode::kCannotConnectToHost, kExitCannotConnect},
      {ErrorCode::kTimedOut, kExitTimedOut},
      {ErrorCode::kTooManyRedirects, kExitTooManyRedirects},
  };
  for (const Entry& entry : kTable) {
    if (Describes(description, entry.code))
      return entry.status;
  }
  return kExitTransferFailed;
}

bool IsRetryableFailure(const std::string& message, int cause) {
  const int status = ExitStatusForFailure(message, cause);
  return status == kExitTimedOut || status == kExitCannotConnect;
}

std::string FailureText(const std::string& message, const std::string& detail) {
  std::string text = FailureDescription(message);
  if (!detail.empty() && detail != text)
    text += " (" + detail + ")";
  return text;
}

bool IsRetryableStatus(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

namespace {

enum class WriteOutVariable {
  kHttpCode,
  kUrlEffective,
  kSizeDownload,
  kTimeNameLookup,
  kTimeConnect,
  kTimeAppConnect,
  kTimeStartTransfer,
  kTimeTotal,
  kSpeedDownload,
  kNumRedirects,
  kRemoteIp,
  kRemotePort,
  kHttpVersion,
  kContentType,
  kExitCode,
  kErrorMessage,
  kPending,  // named, but not measured by the library
};

struct WriteOutName {
  const char* name;
  WriteOutVariable variable;
};

constexpr WriteOutName kWriteOutNames[] = {
    {"http_code", WriteOutVariable::kHttpCode},
    {"response_code", WriteOutVariable::kHttpCode},
    {"url_effective", WriteOutVariable::kUrlEffective},
    {"size_download", WriteOutVariable::kSizeDownload},
    {"time_total", WriteOutVariable::kTimeTotal},
    {"content_type", WriteOutVariable::kContentType},
    {"exitcode", WriteOutVariable::kExitCode},
    {"errormsg", WriteOutVariable::kErrorMessage},
    {"num_redirects", WriteOutVariable::kNumRedirects},
    {"time_namelookup", WriteOutVariable::kTimeNameLookup},
    {"time_connect", WriteOutVariable::kTimeConnect},
    {"time_appconnect", WriteOutVariable::kTimeAppConnect},
    {"time_starttransfer", WriteOutVariable::kTimeStartTransfer},
    {"speed_download", WriteOutVariable::kSpeedDownload},
    {"remote_ip", WriteOutVariable::kRemoteIp},
    {"remote_port", WriteOutVariable::kRemotePort},
    {"http_version", WriteOutVariable::kHttpVersion},
    // The library does not measure these apart.
    {"time_pretransfer", WriteOutVariable::kPending},
    {"time_redirect", WriteOutVariable::kPending},
    {"size_header", WriteOutVariable::kPending},
};

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

std::string VariableText(WriteOutVariable variable, const WriteOutValues& v) {
  switch (variable) {
    case WriteOutVariable::kHttpCode: {
      char text[8];
      std::snprintf(text, sizeof text, "%03d", v.http_code % 1000);
      return text;
    }
    case WriteOutVariable::kUrlEffective:
      return v.url_effective;
    case WriteOutVariable::kSizeDownload:
      return std::to_string(v.size_download);
    case WriteOutVariable::kTimeNameLookup:
      return Seconds(v.time_namelookup);
    case WriteOutVariable::kTimeConnect:
      return Seconds(v.time_connect);
    case WriteOutVariable::kTimeAppConnect:
      return Seconds(v.time_appconnect);
    case WriteOutVariable::kTimeStartTransfer:
      return Seconds(v.time_starttransfer);
    case WriteOutVariable::kTimeTotal:
      return Seconds(v.time_total);
    case WriteOutVariable::kSpeedDownload: {
      // Bytes a second over the whole transfer, a whole number.
      const double speed =
          v.time_total > 0 ? static_cast<double>(v.size_download) / v.time_total
                           : 0.0;
      return std::to_string(static_cast<int64_t>(speed));
    }
    case WriteOutVariable::kNumRedirects:
      return std::to_string(v.num_redirects);
    case WriteOutVariable::kRemoteIp:
      return v.remote_ip;
    case WriteOutVariable::kRemotePort:
      return std::to_string(v.remote_port);
    case WriteOutVariable::kHttpVersion:
      return v.http_version.empty() ? "0" : v.http_version;
    case WriteOutVariable::kContentType:
      return v.content_type;
    case WriteOutVariable::kExitCode:
      return std::to_string(v.exit_code);
    case WriteOutVariable::kErrorMessage:
      return v.error_message;
    case WriteOutVariable::kPending:
      break;
  }
  return std::string();
}

// Walks a format; with `values` null it only checks.
bool WalkWriteOut(const std::string& format,
                  const WriteOutValues* values,
                  std::string* out,
                  std::string* error) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    const char next = i + 1 < format.size() ? format[i + 1] : '\0';
    if (c == '\\' && std::strchr("nrt\\", next) && next != '\0') {
      out->push_back(next == 'n'   ? '\n'
                     : next == 'r' ? '\r'
                     : next == 't' ? '\t'
                                   : '\\');
      ++i;
      continue;
    }
    if (c == '%' && next == '%') {
      out->push_back('%');
      ++i;
      continue;
    }
    if (c != '%' || next != '{') {
      out->push_back(c);
      continue;
    }
    const size_t close = format.find('}', i + 2);
    if (close == std::string::npos) {
      *error = "--write-out has a '%{' without its '}'";
      return false;
    }
    const std::string name = format.substr(i + 2, close - i - 2);
    const WriteOutName* found = nullptr;
    for (const WriteOutName& entry : kWriteOutNames) {
      if (name == entry.name)
        found = &entry;
    }
    if (!found) {
      *error = "--write-out variable '" + name + "' is unknown";
      return false;
    }
    if (found->variable == WriteOutVariable::kPending) {
      *error = "--write-out variable '" + name + "' is not available yet";
      return false;
    }
    if (values)
      *out += VariableText(found->variable, *values);
    i = close;
  }
  return true;
}

}  // namespace

bool CheckWriteOut(const std::string& format, std::string* error) {
  std::string ignored;
  return WalkWriteOut(format, nullptr, &ignored, error);
}

std::string ExpandWriteOut(const std::string& format,
                           const WriteOutValues& values) {
  std::string out;
  std::string ignored;
  WalkWriteOut(format, &values, &out, &ignored);
  return out;
}

OutputFile::OutputFile(Kind kind, const std::string& path)
    : kind_(kind), path_(path) {
  if (kind_ == Kind::kStdout)
    fd_ = STDOUT_FILENO;
}

OutputFile::~OutputFile() {
  std::string ignored;
  Close(&ignored);
}

bool OutputFile::Open(std::string* error) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC);
  // A name taken from a URL must not reach outside the current folder
  // through a symbolic link that happens to carry that name.
  if (kind_ == Kind::kRemoteName)
    flags |= O_NOFOLLOW;
  fd_ = ::open(path_.c_str(), flags, 0666);
  if (fd_ < 0) {
    *error = "cannot create '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

bool OutputFile::Write(const void* data, size_t length, std::string* error) {
  if (fd_ < 0 && !Open(error))
    return false;
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd_, p, length);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      *error =
          "cannot write '" +
          (kind_ == Kind::kStdout ? std::string("standard output") : path_) +
          "': " + std::strerror(errno);
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Close(std::string* error) {
  if (kind_ == Kind::kStdout || fd_ < 0)
    return true;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    *error = "cannot write '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

HeldBody::HeldBody(size_t memory_limit) : memory_limit_(memory_limit) {}

HeldBody::~HeldBody() {
  if (fd_ >= 0)
    ::close(fd_);
}

namespace {

// The folder for temporary files: $TMPDIR, else /tmp.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

bool WriteAll(int fd, const char* p, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool HeldBody::Append(const void* data, size_t length, std::string* error) {
  const char* bytes = static_cast<const char*>(data);
  if (fd_ < 0 && memory_.size() + length <= memory_limit_) {
    memory_.append(bytes, length);
    size_ += static_cast<int64_t>(length);
    return true;
  }
  const std::string folder = TemporaryFolder();
  if (fd_ < 0) {
    // Unnamed: the file goes away with the descriptor, whatever happens.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
      // A file system without unnamed files: a named one, unlinked at once.
      std::string name = folder + "/lwget-XXXXXX";
      fd_ = ::mkostemp(&name[0], O_CLOEXEC);
      if (fd_ >= 0)
        ::unlink(name.c_str());
    }
    if (fd_ < 0) {
      *error = "cannot make a temporary file in '" + folder +
               "': " + std::strerror(errno);
      return false;
    }
  }
  if (!WriteAll(fd_, bytes, length)) {
    *error = "cannot write a temporary file in '" + folder +
             "': " + std::strerror(errno);
    return false;
  }
  size_ += static_cast<int64_t>(length);
  return true;
}

bool HeldBody::MoveTo(OutputFile* out, std::string* error) {
  bool ok = out->Write(memory_.data(), memory_.size(), error);
  std::string().swap(memory_);
  if (fd_ >= 0) {
    if (ok && ::lseek(fd_, 0, SEEK_SET) != 0) {
      *error =
          std::string("cannot read a temporary file: ") + std::strerror(errno);
      ok = false;
    }
    std::string block(1 << 16, '\0');
    while (ok) {
      ssize_t n = ::read(fd_, &block[0], block.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        *error = std::string("cannot read a temporary file: ") +
                 std::strerror(errno);
        ok = false;
      }
      if (n <= 0)
        break;
      ok = out->Write(block.data(), static_cast<size_t>(n), error);
    }
    ::close(fd_);
    fd_ = -1;
  }
  size_ = 0;
  return ok;
}

}  // namespace lwget
