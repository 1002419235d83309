// Kept for code that includes this path: the replace-on-success writes now
// live with the rest of the file system access in platform/file_util.h.
#ifndef LOOMWIRE_XML_ATOMIC_FILE_H_
#define LOOMWIRE_XML_ATOMIC_FILE_H_

#include <loomwire/platform/file_util.h>

namespace veltro {

using platform::WriteFileAtomically;

}  // namespace veltro

#endif  // LOOMWIRE_XML_ATOMIC_FILE_H_
