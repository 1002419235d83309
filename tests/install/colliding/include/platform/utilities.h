// An application's own header at a path the library also uses.
#ifndef APP_PLATFORM_UTILITIES_H_
#define APP_PLATFORM_UTILITIES_H_

namespace app {
inline int Utilities() { return 7; }
}  // namespace app

#endif  // APP_PLATFORM_UTILITIES_H_
