// Replace-on-success file writes: a reader of the destination sees either
// the old content or the complete new content, never a truncated file.
#ifndef LOOMWIRE_XML_ATOMIC_FILE_H_
#define LOOMWIRE_XML_ATOMIC_FILE_H_

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/export.h"

namespace veltro {

// Writes `content` to a new file in the destination's folder, flushes it to
// disk and renames it over `path` (over the link's target when `path` is a
// symbolic link). The file gets `mode` less the process umask, whatever the
// permissions of the file it replaces. On any failure the new file is
// removed, the old file is left as it was, "Error: Unable to write file" is
// logged and the result is false.
LOOMWIRE_EXPORT bool WriteFileAtomically(const std::string& path,
                                         const std::string& content,
                                         mode_t mode);

// The same with the content produced by `write`, which prints into the open
// new file and returns false when it failed.
LOOMWIRE_EXPORT bool WriteFileAtomically(
    const std::string& path,
    mode_t mode,
    const std::function<bool(FILE* file)>& write);

}  // namespace veltro

#endif  // LOOMWIRE_XML_ATOMIC_FILE_H_
