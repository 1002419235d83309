// The library's version data, exported with C linkage so that any host can
// read it without C++ name mangling.
#ifndef LOOMWIRE_VERSION_VERSION_H_
#define LOOMWIRE_VERSION_VERSION_H_

#include <loomwire/platform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// "@(#)PROGRAM:Loomwire  PROJECT:loomwire-14.1.1283" and a line feed,
// zero-terminated.
LOOMWIRE_EXPORT extern const unsigned char LoomwireVersionString[];
// 14.1
LOOMWIRE_EXPORT extern const double LoomwireVersionNumber;

#ifdef __cplusplus
}
#endif

#endif  // LOOMWIRE_VERSION_VERSION_H_
