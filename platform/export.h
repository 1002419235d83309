// Symbol visibility for the public interface. The library is built with
// hidden visibility by default; everything a host may call is marked here.
#ifndef LOOMWIRE_PLATFORM_EXPORT_H_
#define LOOMWIRE_PLATFORM_EXPORT_H_

#if defined(_WIN32)
#define LOOMWIRE_EXPORT
#else
#define LOOMWIRE_EXPORT __attribute__((visibility("default")))
#endif

#endif  // LOOMWIRE_PLATFORM_EXPORT_H_
