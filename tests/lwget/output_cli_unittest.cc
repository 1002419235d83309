/*
 * Checks how a command-line downloader turns transfers into files, exit numbers and printed text.
 * Pure functions are driven from tables of inputs and answers, while the output file and the held
 * body work on real files in folders made by mkdtemp. Body data goes one way: pieces are appended
 * to a HeldBody, moved into an OutputFile, closed, and read back with a plain stream. Failures
 * come back as false plus a text in the caller's string, so the tests look at both. The held-body
 * test changes TMPDIR for the whole process and puts it back before it ends.
 */
#include "tools/lwget/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "loomwire/platform/error.h"

namespace lwget {
namespace {

// The path is cut at its last slash first and percent-decoded afterwards: "/a/b/c%20d.txt" becomes
// "c%20d.txt", then "c d.txt". Refusals are judged on the decoded text, because "%2e%2E" turns
// into ".." and "x%2Fy" into "x/y" at that point. Decoding before the cut would accept the latter
// as "y".
TEST(LwgetOutput, RemoteFileNameRule) {
  struct {
    const char* path;
    const char* name;  // null: refused
  } cases[] = {
      {"/files/report.pdf", "report.pdf"},
      {"/report.pdf", "report.pdf"},
      {"report.pdf", "report.pdf"},
      {"/a/b/c%20d.txt", "c d.txt"},  // decoded
      {"/a/.hidden", ".hidden"},      // still in the current folder
      {"/100%", "100%"},              // a lone % is kept
      {"/a%zz", "a%zz"},
      {"/r%E9sum%E9.txt", "r\xE9sum\xE9.txt"},  // bytes as sent, UTF-8 or not
      {"", nullptr},
      {"/", nullptr},
      {"/dir/", nullptr},
      {"/a/.", nullptr},
      {"/a/..", nullptr},
      {"/a/%2e%2E", nullptr},  // ".." once decoded
      {"/a/..%2Fetc%2Fpasswd", nullptr},
      {"/a/x%2Fy", nullptr},  // would name a sub-folder
      {"/a/x%00y", nullptr},
  };
  for (const auto& c : cases) {
    // Fresh strings for every case, so a message left by an earlier refusal cannot satisfy the
    // check that this one explained itself.
    std::string name, error;
    bool ok = RemoteFileName(c.path, &name, &error);
    if (c.name) {
      EXPECT_TRUE(ok) << c.path << ": " << error;
      EXPECT_EQ(name, c.name) << c.path;
    } else {
      EXPECT_FALSE(ok) << c.path << " gave '" << name << "'";
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(LwgetOutput, StatusLines) {
  EXPECT_EQ(StatusLine(200), "HTTP 200 OK");
  EXPECT_EQ(StatusLine(404), "HTTP 404 Not Found");
  // A number without a known phrase ends the line right after the digits, with no trailing blank.
  EXPECT_EQ(StatusLine(299), "HTTP 299");
  EXPECT_EQ(WorseStatus(kExitOk, kExitTransferFailed), kExitTransferFailed);
  // A failure replaces success, but a failed transfer coming second does not displace the HTTP
  // error.
  EXPECT_EQ(WorseStatus(kExitHttpError, kExitTransferFailed), kExitHttpError);
}

// Gives each test a new folder and removes it with its contents, so files from one test cannot
// change what another finds.
class LwgetOutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen letters over the X's in place, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/lwget-output-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Gives "" both for an empty file and for one that cannot be opened; a test that cares about the
  // difference must also ask Exists.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // lstat looks at the name itself and does not follow links, so a link whose target is gone still
  // counts as existing.
  bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  std::string dir_;
};

TEST_F(LwgetOutputFile, CreatedAtFirstWriteOnly) {
  std::string path = dir_ + "/out";
  { OutputFile unused(OutputFile::Kind::kFile, path); }
  EXPECT_FALSE(Exists(path));  // nothing written, nothing created

  // The unnamed stream is destroyed at the end of this statement, which flushes and closes it
  // before the next OutputFile is built.
  std::ofstream(path) << "old content";
  { OutputFile unused(OutputFile::Kind::kFile, path); }
  EXPECT_EQ(Read(path), "old content");  // a failed run leaves it alone

  OutputFile out(OutputFile::Kind::kFile, path);
  std::string error;
  ASSERT_TRUE(out.Write("ab", 2, &error)) << error;
  // A write of no bytes in mid-body must not open the file anew, or "ab" would be cut off and "c"
  // alone would remain.
  ASSERT_TRUE(out.Write("", 0, &error)) << error;
  ASSERT_TRUE(out.Write("c", 1, &error)) << error;
  ASSERT_TRUE(out.Close(&error)) << error;
  // The first write dropped the eleven bytes of "old content" and the later ones were added behind
  // it.
  EXPECT_EQ(Read(path), "abc");

  // An empty body still makes an (empty) file.
  std::string empty = dir_ + "/empty";
  OutputFile none(OutputFile::Kind::kRemoteName, empty);
  ASSERT_TRUE(none.Write("", 0, &error));
  ASSERT_TRUE(none.Close(&error));
  // Read alone would give "" for an absent file too, so this check is what shows that a
  // zero-length write created it.
  EXPECT_TRUE(Exists(empty));
  EXPECT_EQ(Read(empty), "");
}

// The name comes from the URL, so a link already lying there must not carry the download to
// another file. kRemoteName refuses to open it, and the linked file keeps its text.
TEST_F(LwgetOutputFile, RemoteNameNeverFollowsASymbolicLink) {
  std::string target = dir_ + "/outside";
  std::string link = dir_ + "/name.txt";
  std::ofstream(target) << "keep";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  OutputFile out(OutputFile::Kind::kRemoteName, link);
  std::string error;
  EXPECT_FALSE(out.Write("x", 1, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  EXPECT_EQ(Read(target), "keep");

  // -o FILE is the user's own choice of path and may be a link.
  OutputFile chosen(OutputFile::Kind::kFile, link);
  ASSERT_TRUE(chosen.Write("new", 3, &error)) << error;
  ASSERT_TRUE(chosen.Close(&error));
  // The target is emptied before it is written: "new" laid over "keep" without that would read
  // "newp".
  EXPECT_EQ(Read(target), "new");
}

TEST_F(LwgetOutputFile, ErrorsAreReported) {
  std::string error;
  // Building the object for an impossible path reports nothing; the system's reason arrives with
  // the first Write.
  OutputFile missing(OutputFile::Kind::kFile, dir_ + "/no/such/dir/f");
  EXPECT_FALSE(missing.Write("x", 1, &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos)
      << error;

  // On Linux every write to this device fails for lack of space. Where it is absent the check is
  // left out.
  if (::access("/dev/full", W_OK) == 0) {
    OutputFile full(OutputFile::Kind::kFile, "/dev/full");
    // A single byte must already fail here, so Write may not keep it in a buffer and leave the
    // error to Close.
    EXPECT_FALSE(full.Write("x", 1, &error));
    EXPECT_NE(error.find("cannot write '/dev/full'"), std::string::npos)
        << error;
  }
}

}  // namespace
}  // namespace lwget

namespace lwget {
namespace {

using veltro::platform::ErrorCode;
using veltro::platform::ErrorDescription;

TEST(LwgetExitStatus, FailuresMapToTheirNumbers) {
  struct Case {
    ErrorCode code;
    int status;
    bool retryable;
  } cases[] = {
      {ErrorCode::kCannotFindHost, 6, false},
      {ErrorCode::kCannotConnectToHost, 7, true},
      {ErrorCode::kTimedOut, 28, true},
      {ErrorCode::kTooManyRedirects, 47, false},
      // Each of these stands for more than one failure.
      {ErrorCode::kSecureConnectionFailed, 1, false},
      {ErrorCode::kNetworkConnectionLost, 1, false},
      {ErrorCode::kBadServerResponse, 1, false},
      {ErrorCode::kResponseTooLarge, 1, false},
  };
  for (const Case& c : cases) {
    // The mapping gets this text and a cause number, so it has to recognise the description inside
    // the sentence. Taking the wording from ErrorDescription makes the test fail if the two drift
    // apart.
    const std::string message =
        std::string("Internet request failed: ") + ErrorDescription(c.code);
    EXPECT_EQ(ExitStatusForFailure(message, 0), c.status) << message;
    EXPECT_EQ(IsRetryableFailure(message, 0), c.retryable) << message;
  }
  // Text that holds no known description, or no text at all, falls back to the general status 1.
  EXPECT_EQ(ExitStatusForFailure("Authentication Failed", 0), 1);
  EXPECT_EQ(ExitStatusForFailure("", 0), 1);

  // The transfer layer's cause tells apart what one description covers,
  // and is more precise than the description where both are there.
  const std::string secure =
      std::string("Internet request failed: ") +
      ErrorDescription(ErrorCode::kSecureConnectionFailed);
  const std::string lost = std::string("Internet request failed: ") +
                           ErrorDescription(ErrorCode::kNetworkConnectionLost);
  const std::string connect = std::string("Internet request failed: ") +
                              ErrorDescription(ErrorCode::kCannotConnectToHost);
  struct CauseCase {
    const std::string* message;
    int cause;
    int status;
    bool retryable;
  } causes[] = {
      {&secure, 35, 35, false},
      {&secure, 60, 60, false},
      {&lost, 52, 52, false},
      {&lost, 56, 56, false},
      {&lost, 18, 18, false},
      {&connect, 28, 28, true},
      {&connect, 5, 5, false},
      {&connect, 7, 7, true},
      // A cause lwget has no number for leaves the description's.
      {&connect, 55, 7, true},
      {&secure, 55, 1, false},
  };
  // With the connect description, cause 28 gives 28 where the text alone gives 7, and cause 5
  // turns a retryable failure into a final one. The unknown cause 55 falls back to 7 and stays
  // retryable.
  for (const CauseCase& c : causes) {
    EXPECT_EQ(ExitStatusForFailure(*c.message, c.cause), c.status)
        << *c.message << " cause " << c.cause;
    EXPECT_EQ(IsRetryableFailure(*c.message, c.cause), c.retryable)
        << *c.message << " cause " << c.cause;
  }
  for (int status : {408, 429, 500, 502, 503, 504})
    EXPECT_TRUE(IsRetryableStatus(status)) << status;
  // 501 and 505 show that the retry rule is a list of statuses and not the whole 5xx range.
  for (int status : {200, 206, 400, 401, 404, 501, 505})
    EXPECT_FALSE(IsRetryableStatus(status)) << status;
}

TEST(LwgetHeldBody, SpillsPastItsLimitAndComesBackInOrder) {
  char folder[] = "/tmp/lwget-held-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/out";
  std::string expected;
  {
    OutputFile out(OutputFile::Kind::kFile, path);
    // With a limit of 10 the first two pieces make 8 bytes and fit; the third makes 12 and passes
    // it. The empty piece adds nothing, and the last 14 bring the size to 26.
    HeldBody held(10);
    std::string error;
    // Twice: a body moved out can be held anew.
    for (int round = 0; round < 2; ++round) {
      for (const char* piece : {"0123", "4567", "89ab", "", "cdefghijklmnop"}) {
        ASSERT_TRUE(held.Append(piece, std::strlen(piece), &error)) << error;
        expected += piece;
      }
      EXPECT_TRUE(held.spilled());
      EXPECT_EQ(held.size(), 26);
      // MoveTo empties the holder but leaves the output open, so both rounds and the final "xyz"
      // end up in one file: 26 + 26 + 3 = 55 bytes.
      ASSERT_TRUE(held.MoveTo(&out, &error)) << error;
      EXPECT_EQ(held.size(), 0);
      EXPECT_FALSE(held.spilled());
    }
    // Under the limit nothing touches the disk.
    ASSERT_TRUE(held.Append("xyz", 3, &error));
    EXPECT_FALSE(held.spilled());
    ASSERT_TRUE(held.MoveTo(&out, &error));
    expected += "xyz";
    ASSERT_TRUE(out.Close(&error)) << error;
  }
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  EXPECT_EQ(text, expected);
  ::unlink(path.c_str());
  ::rmdir(folder);

  // A temporary folder that cannot take the file: an error, not a loss.
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, because the pointer from getenv may no longer show the old value after
  // the variable changes.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/nonexistent-lwget-folder", 1);
  // A limit of one byte makes the two-byte piece need the temporary file at once.
  HeldBody held(1);
  std::string error;
  EXPECT_FALSE(held.Append("ab", 2, &error));
  EXPECT_NE(error.find("/nonexistent-lwget-folder"), std::string::npos)
      << error;
  // The pointer is just tested for null here. A variable that was unset must be unset again, since
  // an empty TMPDIR is not the same as none.
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST(LwgetWriteOut, VariablesAndEscapes) {
  WriteOutValues v;
  v.http_code = 404;
  v.url_effective = "http://h/x";
  // The speed has no field of its own; it is worked out from size and total time: 1234 bytes in
  // 0.5 s give 2468.
  v.size_download = 1234;
  v.time_total = 0.5;
  v.content_type = "text/html";
  v.exit_code = 22;
  v.error_message = "oops";
  v.time_namelookup = 0.000012;
  v.time_connect = 0.25;
  v.time_appconnect = 0.0;
  // Rounds up at the sixth decimal and prints as 0.500000; cutting the digits off would give
  // 0.499999.
  v.time_starttransfer = 0.4999996;
  v.num_redirects = 3;
  v.remote_ip = "::1";
  v.remote_port = 8443;
  v.http_version = "2";
  struct Case {
    // A doubled backslash in these literals reaches the function as one backslash and a letter,
    // the way a shell passes it, so the expansion itself must make the newline or tab.
    const char* format;
    const char* text;
  } cases[] = {
      {"%{http_code}", "404"},
      {"%{response_code}\\n", "404\n"},
      {"%{url_effective} %{size_download}", "http://h/x 1234"},
      {"%{time_total}", "0.500000"},
      {"%{time_namelookup} %{time_connect} %{time_appconnect} "
       "%{time_starttransfer}",
       "0.000012 0.250000 0.000000 0.500000"},
      {"%{speed_download}", "2468"},  // whole bytes a second
      {"%{num_redirects} [%{remote_ip}]:%{remote_port} %{http_version}",
       "3 [::1]:8443 2"},
      {"[%{content_type}|%{exitcode}|%{errormsg}]", "[text/html|22|oops]"},
      {"100%% \\t\\r\\\\ \\q %x", "100% \t\r\\ \\q %x"},  // others as written
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_TRUE(CheckWriteOut(c.format, &error)) << c.format << ": " << error;
    EXPECT_EQ(ExpandWriteOut(c.format, v), c.text) << c.format;
  }
  // Before any response, as curl prints it.
  v.http_code = 0;
  v.http_version.clear();
  // The size is still 1234, so a speed of 0 shows that a zero time is caught before the division.
  v.time_total = 0;
  EXPECT_EQ(ExpandWriteOut("%{http_code} %{http_version} %{speed_download}", v),
            "000 0 0");
}

}  // namespace
}  // namespace lwget
