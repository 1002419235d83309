// Where bodies go, the -O file name rule, the status line, and the exit
// statuses that scripts test.
#ifndef LOOMWIRE_TOOLS_LWGET_OUTPUT_H_
#define LOOMWIRE_TOOLS_LWGET_OUTPUT_H_

#include <cstddef>
#include <string>

namespace lwget {

enum ExitStatus {
  kExitOk = 0,
  kExitTransferFailed = 1,
  kExitUsage = 2,
  kExitHttpError = 22,  // with --fail, a status of 400 or more
};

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

 private:
  bool Open(std::string* error);

  Kind kind_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace lwget

#endif  // LOOMWIRE_TOOLS_LWGET_OUTPUT_H_
