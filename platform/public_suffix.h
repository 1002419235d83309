// The public suffix list: the names under which anyone may register a
// domain ("com", "co.uk", "github.io"). A cookie's Domain attribute may not
// name one, or the cookie would reach every site under it.
#ifndef LOOMWIRE_PLATFORM_PUBLIC_SUFFIX_H_
#define LOOMWIRE_PLATFORM_PUBLIC_SUFFIX_H_

#include <string_view>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// Whether `domain` (no leading ".", any ASCII letter case) is a public
// suffix, from the ICANN or the private section of the list. A single label
// not on the list ("localhost", an unknown top-level name) counts as one;
// so does the empty text. The list is the newer of the system's list file
// and the copy built into libpsl, loaded once. Without any list every
// domain counts as a suffix: a Domain attribute cannot then be checked, so
// it is refused, and cookies stay with their host. Thread-safe.
LOOMWIRE_EXPORT bool IsPublicSuffix(std::string_view domain);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_PUBLIC_SUFFIX_H_
