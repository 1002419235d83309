/*
 * Checks how the cookie jar gets to disk and back. A test sets the static jar path, fills the jar
 * through Add and calls Terminate, which writes the file and drops the singleton; the next Get
 * loads it again. The jar, its path and the log sink are static state shared by the whole process,
 * so the fixture resets the first two around each test, and a test that changes the sink, umask,
 * signal handler, size limit or working folder puts it back. Results are compared as file text or
 * as the dump made by Stored.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "tests/support/fifo.h"
#include "tests/support/test_server.h"

#include "tests/support/gmt_date.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::MakeFifo;
using loomwire_test::ReadFileText;
using loomwire_test::ReturnsPromptly;
using loomwire_test::TempDir;
using loomwire_test::WriteFileText;
using utils::veltro_ustring;

// Keeps a cookie unexpired whenever the tests run, and being a fixed text it can stand literally
// in the expected files.
const char kFarFuture[] = "Fri, 31 Dec 9999 23:59:59 GMT";
const char kDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

using loomwire_test::GmtDate;

// Follows links, so a link reports its target's mode. A failed stat gives 0, which cannot pass for
// the expected 0600.
mode_t FileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return 0;
  return st.st_mode & 07777;
}

// Follows links too: a dangling link counts as missing.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Leaves out "." and "..", so a folder holding just the jar file gives 1 and a leftover temporary
// file gives 2. A folder that cannot be opened gives 0.
int EntryCount(const std::string& folder) {
  int count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name) != "." &&
          std::string(entry->d_name) != "..")
        ++count;
    }
    closedir(dir);
  }
  return count;
}

// Each test starts without a jar, with the jar file in a fresh folder.
class CookieJarFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the path is set: a save uses the path of the moment, so a jar left from earlier
    // would otherwise be written into this test's file.
    CookieJar::Terminate();
    path_ = dir_.File("cookies.xml");
    CookieJar::cookie_jar_path_ = veltro_ustring(path_);
  }
  void TearDown() override {
    // A jar still alive is saved here while its folder exists, because dir_ is destroyed after
    // TearDown.
    CookieJar::Terminate();
    CookieJar::cookie_jar_path_.clear();
  }

  static void Add(const char* name,
                  const char* value,
                  const char* domain,
                  const char* path,
                  veltro_ustring expires,
                  bool secure = false) {
    // The result is dropped, so a refused cookie shows up only in a later comparison of the jar or
    // file.
    CookieJar::Get()->AddCookie(new Cookie(
        veltro_ustring(name), veltro_ustring(value), veltro_ustring(domain),
        veltro_ustring(path), expires, secure));
  }

  // "name|value|domain|path|expires|secure" of every cookie, key order.
  static std::string Stored() {
    // Get makes the jar when there is none, so calling Stored right after Terminate is what loads
    // the file.
    std::string out;
    for (const auto& entry : CookieJar::Get()->cookies()) {
      const Cookie& c = *entry.second;
      out += c.name_.utf8() + "|" + c.value_.utf8() + "|" + c.domain_.utf8() +
             "|" + c.path_.utf8() + "|" + c.expires_.utf8() + "|" +
             (c.secure_ ? "S" : "-") + "\n";
    }
    return out;
  }

  // Loading gives an empty jar at once and saving fails, leaving the node as
  // it was.
  void ExpectJarLeavesNodeAlone() {
    const std::string& path = path_;
    struct stat before;
    ASSERT_EQ(0, lstat(path.c_str(), &before));
    // Opening a FIFO for reading normally blocks until a writer appears, so the first load goes
    // through ReturnsPromptly instead of being called directly.
    EXPECT_TRUE(ReturnsPromptly(path, [] { CookieJar::Get(); }));
    EXPECT_TRUE(CookieJar::Get()->cookies().empty());
    Add("SID", "abc", "example.com", "/", veltro_ustring(kFarFuture));
    std::string logged;
    // The sink writes to a local variable, so the old one must be back before this function
    // returns.
    auto old_sink = debug::SetLogSink(
        [&](const std::string& message) { logged += message; });
    CookieJar::Terminate();
    debug::SetLogSink(old_sink);
    // Full equality also shows that the error was logged exactly once; a sink gets the text
    // without an added line feed.
    EXPECT_EQ("Error: Unable to write file", logged);
    struct stat after;
    ASSERT_EQ(0, lstat(path.c_str(), &after));
    // Type and mode, inode and device number together show that the node was neither changed nor
    // swapped for a regular file.
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_rdev, after.st_rdev);
    // The node is alone in the folder, so the failed save left no temporary file beside it.
    EXPECT_EQ(1, EntryCount(dir_.path()));
  }

  TempDir dir_;
  std::string path_;
};

// Four cookies go in and two come out: "session" has no expiry and "old" has run out. "A" is
// written before "SID" although it was added later.
TEST_F(CookieJarFileTest, SavesPersistentUnexpiredCookiesInKeyOrder) {
  Add("SID", "abc", "example.com", "/", veltro_ustring(kFarFuture));
  Add("A", "x<y&\"z'", ".example.com", "/p", veltro_ustring(kFarFuture), true);
  Add("session", "1", "example.com", "/", veltro_ustring());
  Add("old", "1", "example.com", "/", veltro_ustring(kFarFuture));
  // Expires while stored.
  for (const auto& entry : CookieJar::Get()->cookies()) {
    // AddCookie does not keep an expired cookie, so expiry_ is moved back after storing. The
    // expires_ text still says 9999, so leaving the cookie out shows that the save goes by
    // expiry_.
    if (entry.second->name_ == "old")
      entry.second->expiry_.time_ = utils::Time::Now().time_ - 1;
  }
  CookieJar::Terminate();
  // The value that holds a double quote is written between single quotes, with both kinds of quote
  // escaped inside it; the plain value "abc" gets double quotes.
  EXPECT_EQ(std::string(kDeclaration) +
                "<CookieJar>\n"
                "    <Cookie secure=\"1\" expires=\"" +
                kFarFuture +
                "\" path=\"/p\" value='x&lt;y&amp;&quot;z&apos;' name=\"A\" "
                "domain=\".example.com\" />\n"
                "    <Cookie secure=\"0\" expires=\"" +
                kFarFuture +
                "\" path=\"/\" value=\"abc\" name=\"SID\" "
                "domain=\"example.com\" />\n"
                "</CookieJar>\n",
            ReadFileText(path_));
}

// The file is rewritten even when nothing is worth saving; otherwise old content would come back
// at the next load.
TEST_F(CookieJarFileTest, JarWithoutPersistentCookiesSavesAnEmptyRoot) {
  WriteFileText(path_, "old content");
  CookieJar::Get()->ClearCookies();
  Add("session", "1", "example.com", "/", veltro_ustring());
  CookieJar::Terminate();
  EXPECT_EQ(std::string(kDeclaration) + "<CookieJar />\n", ReadFileText(path_));
}

TEST_F(CookieJarFileTest, FileIsForItsOwnerOnly) {
  // With nothing masked off, a mode of 0600 can come only from the save itself.
  const mode_t old_umask = umask(0);
  Add("SID", "abc", "example.com", "/", veltro_ustring(kFarFuture));
  CookieJar::Terminate();
  EXPECT_EQ(0600u, FileMode(path_));
  // A wider file left by someone else is narrowed by the next save.
  ASSERT_EQ(0, chmod(path_.c_str(), 0644));
  // Loading is enough: the following Terminate saves again although no cookie was added or
  // changed.
  CookieJar::Get();
  CookieJar::Terminate();
  EXPECT_EQ(0600u, FileMode(path_));
  umask(old_umask);
}

TEST_F(CookieJarFileTest, DanglingLinkCreatesItsTargetForItsOwnerOnly) {
  // The link text is relative, so it resolves inside the test folder.
  ASSERT_EQ(0, symlink("real.xml", path_.c_str()));
  const mode_t old_umask = umask(022);
  Add("SID", "abc", "example.com", "/", veltro_ustring(kFarFuture));
  CookieJar::Terminate();
  umask(old_umask);
  struct stat st;
  // lstat looks at the link itself while FileMode follows it: the link has to survive and its new
  // target has to carry the narrow mode.
  ASSERT_EQ(0, lstat(path_.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(0600u, FileMode(dir_.File("real.xml")));
  EXPECT_NE(std::string::npos,
            ReadFileText(dir_.File("real.xml")).find("name=\"SID\""));
  EXPECT_EQ(1u, CookieJar::Get()->cookies().size());
}

TEST_F(CookieJarFileTest, FifoIsNeitherReadNorReplaced) {
  ASSERT_TRUE(MakeFifo(path_));
  ExpectJarLeavesNodeAlone();
}

TEST_F(CookieJarFileTest, DeviceNodeIsNeitherReadNorReplaced) {
  // A private node for the null device: only root may make one.
  if (mknod(path_.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root)";
  // The null device reads as empty and swallows writes, so an ordinary save would seem to work;
  // the logged error and the unchanged node are what show the refusal.
  ExpectJarLeavesNodeAlone();
}

TEST_F(CookieJarFileTest, FailedSaveKeepsThePreviousFile) {
  const std::string previous = std::string(kDeclaration) + "<CookieJar />\n";
  WriteFileText(path_, previous);
  CookieJar::Get()->ClearCookies();
  // One saved line takes 120 bytes or so, so fifty come to about 6000, far past the 512-byte limit
  // set below.
  for (int i = 0; i < 50; ++i) {
    Add(("c" + std::to_string(i)).c_str(), "value", "example.com", "/",
        veltro_ustring(kFarFuture));
  }
  std::string logged;
  auto old_sink =
      debug::SetLogSink([&](const std::string& message) { logged += message; });
  // Files may not grow past 512 bytes: writing the new jar fails (even for
  // root), the old file is smaller.
  struct rlimit old_limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
  struct rlimit limit = old_limit;
  // Just the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
  // again.
  limit.rlim_cur = 512;
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an error
  // that the save can report, so this must precede setrlimit.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  CookieJar::Terminate();
  // The limit covers the whole process, so it is lifted before a failing check could write to a
  // redirected output file.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  debug::SetLogSink(old_sink);

  EXPECT_EQ(previous, ReadFileText(path_));
  EXPECT_NE(std::string::npos, logged.find("Error: Unable to write file"));
  // The jar is dropped even though its save failed.
  EXPECT_EQ(nullptr, CookieJar::instance_);
}

TEST_F(CookieJarFileTest, FailedFirstSaveLeavesNoFile) {
  CookieJar::cookie_jar_path_ =
      veltro_ustring(dir_.File("missing/cookies.xml"));
  Add("SID", "abc", "example.com", "/", veltro_ustring(kFarFuture));
  auto old_sink = debug::SetLogSink([](const std::string&) {});
  CookieJar::Terminate();
  debug::SetLogSink(old_sink);
  // The save does not create the missing folder.
  EXPECT_FALSE(Exists(dir_.File("missing")));
}

TEST_F(CookieJarFileTest, EmptyPathTouchesNoFile) {
  WriteFileText(path_, "not xml");
  CookieJar::cookie_jar_path_.clear();
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  // A file written under some default name would land in the working folder, so the test moves to
  // where EntryCount can see it.
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  Add("SID", "abc", "example.com", "/", veltro_ustring(kFarFuture));
  EXPECT_EQ(1u, CookieJar::Get()->cookies().size());
  CookieJar::Terminate();
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_EQ("not xml", ReadFileText(path_));
  EXPECT_EQ(1, EntryCount(dir_.path()));
}

TEST_F(CookieJarFileTest, RoundTripAcrossTerminateAndGet) {
  const std::string future = GmtDate(utils::Time::Now().time_ + 86400).utf8();
  CookieJar* jar = CookieJar::Get();
  // The last text is wrapped in std::string because the braced list needs one element type.
  for (std::string text :
       {"SID=abc; Path=/; Expires=" + future,
        "pref=\xC3\xA9t\xC3\xA9 <&>\"'; Domain=.example.com; Path=/app; "
        "Secure; Expires=" +
            std::string(kFarFuture),
        std::string("session=1")}) {
    veltro_ustring t(text);
    ASSERT_TRUE(jar->AddCookieToJar(URL(u"https://www.example.com/"), t));
  }
  const std::string saved_part =
      "SID|abc|example.com|/|" + future + "|-\n" +
      "pref|\xC3\xA9t\xC3\xA9 <&>\"'|.example.com|/app|" + kFarFuture + "|S\n";
  CookieJar::Terminate();

  EXPECT_EQ(saved_part, Stored());
  // "pref" is Secure and limited to /app, so SID alone goes to "/" over http.
  EXPECT_EQ("Cookie: SID=abc\r\n",
            CookieJar::Get()
                ->GetCookieHeaderForURL(URL(u"http://example.com/"))
                .utf8());
  // A second round changes nothing.
  const std::string first_file = ReadFileText(path_);
  CookieJar::Terminate();
  EXPECT_EQ(first_file, ReadFileText(path_));
  EXPECT_EQ(saved_part, Stored());
}

TEST_F(CookieJarFileTest, LoadsWhatTheFileHolds) {
  const std::string head = std::string(kDeclaration) + "<CookieJar>\n";
  const std::string far = kFarFuture;
  // A damaged file gives an empty jar, not a partial one: "unterminated" names a cookie, yet
  // nothing is loaded. Missing attributes load as empty texts and a clear secure flag. Element
  // names matter up to the first Cookie: "Other" x before it is passed over, "Other" b after it is
  // loaded as a cookie.
  struct {
    const char* what;
    std::string content;  // "" with `missing`: no file at all
    bool missing;
    std::string cookies;
  } cases[] = {
      {"missing file", "", true, ""},
      {"empty file", "", false, ""},
      {"not XML", "cookies!", false, ""},
      {"unterminated", head + "<Cookie name=\"a\" domain=\"h\"", false, ""},
      {"other root",
       std::string(kDeclaration) +
           "<Jar><Cookie name=\"a\" domain=\"h\" /></Jar>",
       false, ""},
      {"root without cookies", std::string(kDeclaration) + "<CookieJar />",
       false, ""},
      {"later duplicate wins",
       head +
           "<Cookie name=\"a\" value=\"1\" domain=\"h\" path=\"/\" "
           "expires=\"" +
           far +
           "\" secure=\"0\" />\n"
           "<Cookie name=\"a\" value=\"2\" domain=\"h\" path=\"/\" "
           "expires=\"" +
           far + "\" secure=\"0\" />\n</CookieJar>",
       false, "a|2|h|/|" + far + "|-\n"},
      {"missing attributes",
       head + "<Cookie name=\"a\" domain=\"h\" />\n</CookieJar>", false,
       "a||h|||-\n"},
      {"any element after the first Cookie",
       head + "<Other name=\"x\" domain=\"h\" />\n"
              "<Cookie name=\"a\" domain=\"h\" secure=\"1\" />\n"
              "<Other name=\"b\" domain=\"h\" />\n</CookieJar>",
       false, "a||h|||S\nb||h|||-\n"},
      {"expired cookie kept as stored",
       head + "<Cookie name=\"old\" domain=\"www.h\" path=\"\" expires=\"Thu, "
              "01 Jan 1970 00:00:00 GMT\" />\n</CookieJar>",
       false, "old||www.h||Thu, 01 Jan 1970 00:00:00 GMT|-\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Terminate comes before unlink, so a file written by its save is removed as well.
    CookieJar::Terminate();
    unlink(path_.c_str());
    if (!c.missing)
      WriteFileText(path_, c.content);
    EXPECT_EQ(c.cookies, Stored());
    // Nothing is saved here: only the loading is under test.
    CookieJar::cookie_jar_path_.clear();
    CookieJar::Terminate();
    CookieJar::cookie_jar_path_ = veltro_ustring(path_);
  }
}

TEST_F(CookieJarFileTest, LoadedSessionAndExpiredCookiesAreNotSavedAgain) {
  WriteFileText(
      path_, std::string(kDeclaration) +
                 "<CookieJar>\n"
                 "<Cookie name=\"s\" value=\"1\" domain=\"h\" path=\"/\" />\n"
                 "<Cookie name=\"old\" value=\"1\" domain=\"h\" path=\"/\" "
                 "expires=\"Thu, 01 Jan 1970 00:00:00 GMT\" />\n"
                 "</CookieJar>\n");
  // Loading keeps both cookies; the save and the header line are what leave some out.
  EXPECT_EQ(2u, CookieJar::Get()->cookies().size());
  EXPECT_EQ("Cookie: s=1\r\n",
            CookieJar::Get()->GetCookieHeaderForURL(URL(u"http://h/")).utf8());
  CookieJar::Terminate();
  EXPECT_EQ(std::string(kDeclaration) + "<CookieJar />\n", ReadFileText(path_));
}

TEST_F(CookieJarFileTest, PathIsReadAtEachLoadAndSave) {
  Add("SID", "abc", "example.com", "/", veltro_ustring(kFarFuture));
  // Set after the load: the save uses it.
  const std::string other = dir_.File("other.xml");
  CookieJar::cookie_jar_path_ = veltro_ustring(other);
  CookieJar::Terminate();
  // Loading from a missing file does not create it.
  EXPECT_FALSE(Exists(path_));
  EXPECT_TRUE(Exists(other));
  CookieJar::cookie_jar_path_ = veltro_ustring(other);
  EXPECT_EQ(1u, CookieJar::Get()->cookies().size());
}

}  // namespace
}  // namespace internet
}  // namespace veltro
