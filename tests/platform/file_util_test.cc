// Replace-on-success writes: a failed write keeps the old file, leaves no
// temporary file behind and logs the one error message; what is not a
// regular file is never written, read or replaced.
#include "loomwire/platform/file_util.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "loomwire/platform/utilities.h"
#include "tests/support/fifo.h"
#include "tests/support/test_server.h"
#include "loomwire/xml/factories.h"

namespace veltro {
namespace platform {
namespace {

using loomwire_test::MakeFifo;
using loomwire_test::ReadFileText;
using loomwire_test::ReturnsPromptly;
using loomwire_test::TempDir;
using loomwire_test::WriteFileText;

// Collects what the library logs while alive.
class LogCapture {
 public:
  // The sink captures `this`, so the object must stay where it is while alive. `messages_` is
  // declared before `previous_` and so exists before the sink is installed.
  LogCapture()
      : previous_(debug::SetLogSink(
            [this](const std::string& m) { messages_.push_back(m); })) {}
  // Puts the earlier sink back before the members go, so no later message reaches a dead vector.
  // Nested captures must end in reverse order.
  ~LogCapture() { debug::SetLogSink(previous_); }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
  debug::LogSink previous_;
};

// Comparing the whole list with this one also proves that the message came exactly once.
const std::vector<std::string> kWriteError = {"Error: Unable to write file"};

// Lists names starting with a dot too, so a leftover temporary file shows up. Sorted because
// directory iteration has no fixed order.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Follows links, and the mask drops the file type but keeps the set-id and sticky bits next to the
// permissions.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Writes a document of a few kilobytes through a file-mode writer.
void WriteDocument(const std::string& path) {
  // The items run from 0 to 199, so finding "<Item>199</Item>" in the file shows that the end of
  // the document arrived. Nothing is returned: callers learn of a failure from the log or the
  // file.
  IXMLOutput* writer =
      Get_IXMLOutput(utils::veltro_ustring(path), u"Root", u"", u"");
  for (int i = 0; i < 200; ++i)
    writer->WriteValue(u"Item", i);
  End_IXMLOutput(&writer);
}

TEST(FileUtilTest, ReplacesContentAndKeepsTheFilesMode) {
  TempDir dir;
  const std::string path = dir.File("jar.xml");
  LogCapture log;
  ASSERT_TRUE(WriteFileAtomically(path, "first", 0600));
  EXPECT_EQ(ModeOf(path), 0600u);
  ASSERT_TRUE(WriteFileAtomically(path, "second", 0600));
  EXPECT_EQ(ReadFileText(path), "second");

  // The writer keeps the permissions of the file it replaces.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  WriteDocument(path);
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_NE(ReadFileText(path).find("<Item>199</Item>"), std::string::npos);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"jar.xml"});
  // Also bits that the umask would take from a new file.
  const mode_t umask_before = umask(022);
  // With a umask of 022 a new file asked for 0666 would get 0644, so seeing 0666 below shows that
  // the old mode was applied in full.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  WriteDocument(path);
  EXPECT_EQ(ModeOf(path), 0666u);
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  umask(umask_before);
  EXPECT_TRUE(log.messages().empty());
}

TEST(FileUtilTest, LongestFileNamesAreWritten) {
  TempDir dir;
  // 255 bytes is the usual limit for one name on Linux file systems, so a temporary name made by
  // adding a suffix to this one would be too long.
  const std::string path = dir.File(std::string(255, 'n'));
  LogCapture log;
  ASSERT_TRUE(WriteFileAtomically(path, "first", 0600));
  WriteDocument(path);
  EXPECT_NE(ReadFileText(path).find("<Item>199</Item>"), std::string::npos);
  EXPECT_EQ(Entries(dir.path()),
            std::vector<std::string>{std::string(255, 'n')});
  EXPECT_TRUE(log.messages().empty());
}

TEST(FileUtilTest, WritesThroughASymbolicLink) {
  TempDir dir;
  WriteFileText(dir.File("target.xml"), "old");
  ASSERT_EQ(symlink("target.xml", dir.File("link.xml").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(dir.File("link.xml"), "new", 0644));
  // A rename onto the link's own path would have turned it into a regular file and left the target
  // old.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.xml")));
  EXPECT_EQ(ReadFileText(dir.File("target.xml")), "new");
}

TEST(FileUtilTest, FolderThatDoesNotExist) {
  TempDir dir;
  const std::string path = dir.File("missing/out.xml");
  LogCapture log;
  WriteDocument(path);
  EXPECT_EQ(log.messages(), kWriteError);
  EXPECT_FALSE(std::filesystem::exists(path));
  // Comes after the log check, so only the result is tested for an empty path.
  EXPECT_FALSE(WriteFileAtomically("", "x", 0600));
}

// Looks at the link itself, not at what it points to. The zeroed start value keeps the result
// defined if lstat fails.
struct stat LinkStatus(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool MakeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // A path as long as the array is refused too, to leave room for the terminating zero.
  if (fd < 0 || path.size() >= sizeof(address.sun_path))
    return false;
  // `copy` adds no terminator; the zeroed address supplies it.
  path.copy(address.sun_path, path.size());
  const bool made =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // The socket's file outlives the descriptor, since only an unlink or rename takes the name away.
  close(fd);
  return made;
}

// Saves into `path` both ways; each must fail, leave `path` of the same
// kind and inode, and leave no other file in `folder`.
void ExpectNotReplaced(const std::string& folder, const std::string& path) {
  // For a link this is the link's own status; the caller checks the FIFO behind it separately.
  const struct stat before = LinkStatus(path);
  const std::vector<std::string> entries = Entries(folder);
  LogCapture log;
  EXPECT_FALSE(WriteFileAtomically(path, "new", 0600));
  WriteDocument(path);
  // One message from each of the two ways of saving.
  EXPECT_EQ(log.messages(), std::vector<std::string>(2, kWriteError[0]));
  const struct stat after = LinkStatus(path);
  EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
  // The inode catches a swap for a new file of the same kind, which the type check alone would
  // miss.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Entries(folder), entries);
}

TEST(FileUtilTest, WhatIsNotARegularFileIsNeverReplaced) {
  TempDir dir;
  // A folder with content stands where the file should go.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("folder")));
  WriteFileText(dir.File("folder/keep"), "kept");
  ASSERT_TRUE(MakeFifo(dir.File("fifo")));
  ASSERT_TRUE(MakeSocket(dir.File("socket")));
  // A link is followed: the FIFO behind it is what must not be replaced.
  ASSERT_EQ(symlink("fifo", dir.File("link-to-fifo").c_str()), 0);
  for (const char* name : {"folder", "fifo", "socket", "link-to-fifo"}) {
    SCOPED_TRACE(name);
    // Nobody reads from the FIFOs, so a plain blocking open for writing would hang the test here.
    ExpectNotReplaced(dir.path(), dir.File(name));
  }
  EXPECT_EQ(ReadFileText(dir.File("folder/keep")), "kept");
  EXPECT_TRUE(S_ISFIFO(LinkStatus(dir.File("fifo")).st_mode));
}

TEST(FileUtilTest, DeviceNodeIsNeverReplaced) {
  TempDir dir;
  const std::string path = dir.File("null");
  // A private node for the null device: only root may make one.
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root)";
  // The null device accepts writes and drops them, so without a check of the file's kind a save
  // could report success and lose the data.
  ExpectNotReplaced(dir.path(), path);
  EXPECT_TRUE(S_ISCHR(LinkStatus(path).st_mode));
  std::string content = "unchanged";
  EXPECT_FALSE(ReadRegularFile(path, &content));
  EXPECT_EQ(content, "");
}

TEST(FileUtilTest, HardLinkedFileIsRewrittenInPlace) {
  TempDir dir;
  const std::string first = dir.File("a.xml");
  const std::string second = dir.File("b.xml");
  // Longer than "new" on purpose: written over without truncation, the file would read "new
  // content that is longer".
  WriteFileText(first, "old content that is longer");
  ASSERT_EQ(chmod(first.c_str(), 0640), 0);
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  const ino_t inode = LinkStatus(first).st_ino;
  LogCapture log;
  ASSERT_TRUE(WriteFileAtomically(first, "new", 0600));
  EXPECT_EQ(ReadFileText(second), "new");
  WriteDocument(second);
  EXPECT_NE(ReadFileText(first).find("<Item>199</Item>"), std::string::npos);
  // A rename would give one name a new inode and leave the other with the old content. The same
  // inode under both names shows the file was written in place.
  EXPECT_EQ(LinkStatus(first).st_ino, inode);
  EXPECT_EQ(LinkStatus(second).st_ino, inode);
  // The file existed, so its own 0640 stays and the 0600 passed in is not used.
  EXPECT_EQ(ModeOf(first), 0640u);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.xml", "b.xml"}));
  EXPECT_TRUE(log.messages().empty());
}

TEST(FileUtilTest, DanglingLinkCreatesItsTarget) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("sub")));
  // A chain of two relative links, the second one relative to its folder.
  ASSERT_EQ(symlink("sub/second", dir.File("first").c_str()), 0);
  // Resolved from `sub`, where this link lives, so the file to create is sub/target.xml and not
  // target.xml in the outer folder.
  ASSERT_EQ(symlink("target.xml", dir.File("sub/second").c_str()), 0);
  const mode_t umask_before = umask(022);
  const bool written = WriteFileAtomically(dir.File("first"), "new", 0600);
  // Restored before the assertion, which would leave the test early on failure.
  umask(umask_before);
  ASSERT_TRUE(written);
  EXPECT_TRUE(S_ISLNK(LinkStatus(dir.File("first")).st_mode));
  EXPECT_TRUE(S_ISLNK(LinkStatus(dir.File("sub/second")).st_mode));
  EXPECT_EQ(ReadFileText(dir.File("sub/target.xml")), "new");
  EXPECT_EQ(ModeOf(dir.File("sub/target.xml")), 0600u);
}

// Runs `write` in a child process that cannot bypass file permissions:
// as the unprivileged "nobody" ids when the tests run as root.
bool WritesWithoutPrivileges(const std::function<bool()>& write) {
  // The child works on a copy of memory, so its result reaches the parent only through the exit
  // status and the file system.
  const pid_t child = fork();
  if (child == 0) {
    // The order matters: once the user id is given up, the process may no longer change its
    // groups.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                           setuid(65534) != 0)) {
      _exit(2);
    }
    // `_exit` skips the exit handlers and the flushing of buffered output that the child inherited
    // from the test runner.
    _exit(write() ? 0 : 1);
  }
  int status = 0;
  // Testing `child` first matters: after a failed fork it is -1, which waitpid would take as any
  // child.
  return child > 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileUtilTest, WritableFileInReadOnlyFolderIsRewrittenInPlace) {
  TempDir dir;
  const std::string folder = dir.File("read-only");
  const std::string path = folder + "/out.xml";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  WriteFileText(path, "old content that is longer");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  // No entry can be created here without privileges, so a temporary file beside the target is
  // impossible and only writing in place is left.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  // Lets the unprivileged child pass through the outer folder to reach the file.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const ino_t inode = LinkStatus(path).st_ino;
  EXPECT_TRUE(WritesWithoutPrivileges(
      [&path] { return WriteFileAtomically(path, "new", 0600); }));
  EXPECT_EQ(ReadFileText(path), "new");
  // WriteDocument reports nothing, so the child reads the file back to turn success into its exit
  // status.
  EXPECT_TRUE(WritesWithoutPrivileges([&path] {
    WriteDocument(path);
    return ReadFileText(path).find("<Item>199</Item>") != std::string::npos;
  }));
  EXPECT_EQ(LinkStatus(path).st_ino, inode);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"out.xml"});
  // Neither file nor folder writable: nothing to do but fail.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_FALSE(WritesWithoutPrivileges(
      [&path] { return WriteFileAtomically(path, "newer", 0600); }));
  EXPECT_NE(ReadFileText(path).find("<Item>199</Item>"), std::string::npos);
  // Removing an entry needs write permission on its folder, so this lets the file be deleted
  // again.
  chmod(folder.c_str(), 0755);
}

TEST(FileUtilTest, ReadsOnlyRegularFilesAndNeverBlocks) {
  TempDir dir;
  WriteFileText(dir.File("file"), "content");
  WriteFileText(dir.File("empty"), "");
  ASSERT_EQ(symlink("file", dir.File("link").c_str()), 0);
  ASSERT_TRUE(MakeFifo(dir.File("fifo")));
  std::string content;
  EXPECT_TRUE(ReadRegularFile(dir.File("link"), &content));
  EXPECT_EQ(content, "content");
  EXPECT_TRUE(ReadRegularFile(dir.File("empty"), &content));
  EXPECT_EQ(content, "");
  // The FIFO has no writer, so a blocking open for reading would never return.
  for (const std::string& path :
       {dir.File("missing"), dir.path(), std::string(), dir.File("fifo")}) {
    SCOPED_TRACE(path);
    // Set again on each pass, so the empty string below proves that this very call cleared it.
    content = "unchanged";
    EXPECT_FALSE(ReadRegularFile(path, &content));
    EXPECT_EQ(content, "");
  }
}

TEST(FileUtilTest, WriteErrorKeepsTheOldContent) {
  // A file size limit makes the write itself fail part way, as a full disk
  // would (root is not exempt from it).
  TempDir dir;
  const std::string path = dir.File("out.xml");
  WriteFileText(path, "old content");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  // By default this signal kills the process; ignored, it lets the write fail with an error
  // instead.
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = saved;
  // Only the soft limit drops, so raising it again needs no privilege. Both saves exceed 1024
  // bytes: the 200 items alone take about 3000, the direct write 4096.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  LogCapture log;
  WriteDocument(path);
  const bool direct = WriteFileAtomically(path, std::string(4096, 'x'), 0600);
  // The limit holds for every file the process writes, test output included, so it is lifted
  // before any check can report.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(direct);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>(2, "Error: Unable to write file"));
  EXPECT_EQ(ReadFileText(path), "old content");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"out.xml"});
}

}  // namespace
}  // namespace platform
}  // namespace veltro
