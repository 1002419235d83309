// The library's file system access, in one place: whole-file reads that
// never block, saves that only ever land on a regular file, and the few
// other calls the library makes on files and folders.
//
// Saving to a path:
// - a symbolic link is followed, through every link of a chain: its final
//   target is written and the links stay; a dangling link creates its
//   target;
// - an existing device, FIFO, socket or folder is never written or
//   replaced: the save fails;
// - a regular file with more than one hard link, or one in a folder where
//   no new file can be made while the file itself is writable, is rewritten
//   in place (truncated, written, flushed to disk), as a plain open for
//   writing would; a failed write then leaves it incomplete;
// - otherwise the content goes to a new file in the same folder, which is
//   flushed to disk and renamed over the path, so a reader sees either the
//   old content or the complete new content, never a truncated file.
// Every failed save logs "Error: Unable to write file" and leaves no
// temporary file behind.
#ifndef LOOMWIRE_PLATFORM_FILE_UTIL_H_
#define LOOMWIRE_PLATFORM_FILE_UTIL_H_

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// Writes `content` to `path` by the rules above. A new file gets `mode`
// less the process umask, whatever the permissions of the file it
// replaces. Returns false, after logging, on any failure.
LOOMWIRE_EXPORT bool WriteFileAtomically(const std::string& path,
                                         const std::string& content,
                                         mode_t mode);

// The same with the content produced by `write`, which prints into the open
// file and returns false when it failed.
LOOMWIRE_EXPORT bool WriteFileAtomically(
    const std::string& path,
    mode_t mode,
    const std::function<bool(FILE* file)>& write);

// The same, except that a file replacing a regular file takes that file's
// permission bits exactly, as writing in place would keep them; only a file
// where there was none gets `mode` less the umask.
LOOMWIRE_EXPORT bool WriteFileKeepingMode(
    const std::string& path,
    mode_t mode,
    const std::function<bool(FILE* file)>& write);

// Reads the whole regular file `path` names (following symbolic links)
// into `content`. Anything else (missing, a folder, a FIFO, a device, a
// socket, unreadable) gives false at once, without blocking and without
// reading from it.
LOOMWIRE_EXPORT bool ReadRegularFile(const std::string& path,
                                     std::string* content);

// Creates the empty file `path` names, with `mode` less the umask, only
// when nothing is there; a dangling symbolic link creates its target.
// Returns true when it did, with the path of the new file in `created`.
LOOMWIRE_EXPORT bool CreateFileExclusively(const std::string& path,
                                           mode_t mode,
                                           std::string* created);

// Sets the permission bits of the regular file `path` names, when they are
// not `mode` already. Anything but a regular file is left alone.
LOOMWIRE_EXPORT void SetRegularFileMode(const std::string& path, mode_t mode);

// Removes the regular file at `path` (a link is not followed) when it is
// empty.
LOOMWIRE_EXPORT void RemoveIfEmpty(const std::string& path);

// Creates the folder `path` names and any missing folder above it, each
// with `mode` less the umask; existing ones are left as they are. Returns
// true when `path` is a folder (or a link to one) afterwards.
LOOMWIRE_EXPORT bool CreateFolders(const std::string& path, mode_t mode);

// Renames `from` to `to` (a link itself, not its target). False, with
// errno set, when it could not.
LOOMWIRE_EXPORT bool RenameFile(const std::string& from, const std::string& to);

// Whether anything (a link included, dangling or not) is at `path`.
LOOMWIRE_EXPORT bool PathExists(const std::string& path);

// The current user's home folder: $HOME when set and not empty, else the
// user database's entry; empty when neither gives one.
LOOMWIRE_EXPORT std::string HomeFolder();

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_FILE_UTIL_H_
