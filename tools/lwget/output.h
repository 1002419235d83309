// Where bodies go, the -O file name rule, the status line, and the exit
// statuses that scripts test.
#ifndef LOOMWIRE_TOOLS_LWGET_OUTPUT_H_
#define LOOMWIRE_TOOLS_LWGET_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lwget {

// The statuses of the failures lwget shares with curl carry curl's numbers.
enum ExitStatus {
  kExitOk = 0,
  kExitTransferFailed = 1,  // any failure without a number of its own
  kExitUsage = 2,
  kExitProxyNotFound = 5,
  kExitHostNotFound = 6,
  kExitCannotConnect = 7,
  kExitPartialBody = 18,  // the connection ended before the whole body
  kExitHttpError = 22,    // with --fail, a status of 400 or more
  kExitWriteError = 23,
  kExitTimedOut = 28,
  kExitTlsHandshake = 35,
  kExitTooManyRedirects = 47,
  kExitEmptyReply = 52,
  kExitReceiveFailed = 56,
  kExitCertificateNotTrusted = 60,
};

// The exit status of a transfer that failed with the library's failure
// message ("Internet request failed: DESCRIPTION") and cause (the
// transfer layer's result code, 0 when the library ended the transfer
// itself): the number of the cause where lwget shares it, else the number
// of the failure where the description names one kind alone, else 1.
int ExitStatusForFailure(const std::string& message, int cause);

// Whether a failure is worth another try with --retry: time-outs and
// failed connections.
bool IsRetryableFailure(const std::string& message, int cause);

// The text after "lwget: URL: " for a failure: the description without the
// library's "Internet request failed: " and, when there is one, the
// detail in parentheses.
std::string FailureText(const std::string& message, const std::string& detail);
// Whether a response status is: 408, 429, 500, 502, 503, 504.
bool IsRetryableStatus(int status);

// The figures of one transfer that -w can print.
struct WriteOutValues {
  int http_code = 0;
  std::string url_effective;
  int64_t size_download = 0;
  // Seconds from the start of the transfer, added up over its requests.
  double time_namelookup = 0;
  double time_connect = 0;
  double time_appconnect = 0;  // TLS up; 0 without TLS
  double time_starttransfer = 0;
  double time_total = 0;
  int num_redirects = 0;
  std::string remote_ip;
  int remote_port = 0;
  std::string http_version;  // "1.1", "2"; empty without a response
  std::string content_type;
  int exit_code = 0;
  std::string error_message;
};

// Checks a -w format: "%{name}" of a variable lwget knows, "%%", the
// escapes "\n", "\r", "\t", "\\", and any other text. False with *error
// set for an unknown variable, a variable not available yet, or a "%{"
// without its "}".
bool CheckWriteOut(const std::string& format, std::string* error);
// The text of a checked format for one transfer.
std::string ExpandWriteOut(const std::string& format,
                           const WriteOutValues& values);

// With several URLs the worst status wins: the highest number.
inline int WorseStatus(int a, int b) {
  return a > b ? a : b;
}

// The -O name for a URL path as the URL text holds it (escaped): the last
// segment, percent-decoded. False with *error set when there is no such
// segment or when the decoded name would not name a file directly in the
// current folder ("", ".", "..", a "/" or a NUL byte inside).
bool RemoteFileName(const std::string& url_path,
                    std::string* name,
                    std::string* error);

// The standard reason phrase of a status code, or "" when it has none.
const char* ReasonPhrase(int status);
// "HTTP 200 OK"; "HTTP 299" for a code without a reason phrase.
std::string StatusLine(int status);

using FieldLines = std::vector<std::pair<std::string, std::string>>;

// A head as -i and -v show it: the first line, then "Name: value" for each
// field, each line with `prefix` before it and `end` after it; closed by
// `prefix` without its trailing blanks and `end`.
std::string HeadLines(const std::string& first_line,
                      const FieldLines& fields,
                      const std::string& prefix,
                      const std::string& end);

// A destination of bodies: standard output, or a file created at the first
// write (so a transfer that fails leaves an existing file alone).
class OutputFile {
 public:
  enum class Kind {
    kStdout,
    kFile,        // -o FILE: created or truncated
    kRemoteName,  // -O: created or truncated, never through a symbolic link
  };

  OutputFile(Kind kind, const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all bytes (an empty write still creates the file). False with
  // *error set ("cannot write 'FILE': reason") on failure.
  bool Write(const void* data, size_t length, std::string* error);
  // Closes a file; false with *error set when the close reports an error.
  bool Close(std::string* error);

  const std::string& path() const { return path_; }
  // A file not created yet is opened for appending instead of being
  // truncated (-C -); nothing for standard output.
  void SetAppend(bool append) { append_ = append; }

 private:
  bool Open(std::string* error);

  Kind kind_;
  std::string path_;
  int fd_ = -1;
  bool append_ = false;
};

// A body that must wait for the bodies before it: held in memory up to
// `memory_limit` bytes, the rest in an unnamed temporary file, so that
// waiting bodies take little memory whatever their size.
class HeldBody {
 public:
  static constexpr size_t kDefaultMemoryLimit = 4 << 20;

  explicit HeldBody(size_t memory_limit = kDefaultMemoryLimit);
  ~HeldBody();
  HeldBody(const HeldBody&) = delete;
  HeldBody& operator=(const HeldBody&) = delete;

  // False with *error set when the temporary file cannot be made or
  // written.
  bool Append(const void* data, size_t length, std::string* error);
  // Writes everything held to `out` in order and lets it go; afterwards
  // the body is empty and can be held anew. False with *error set on a
  // failure of either side.
  bool MoveTo(OutputFile* out, std::string* error);

  int64_t size() const { return size_; }
  // Whether part of the body went to the temporary file.
  bool spilled() const { return fd_ >= 0; }

 private:
  size_t memory_limit_;
  std::string memory_;
  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace lwget

#endif  // LOOMWIRE_TOOLS_LWGET_OUTPUT_H_
