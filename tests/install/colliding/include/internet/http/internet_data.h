// An application's own header at a path the library also uses.
#ifndef APP_INTERNET_HTTP_INTERNET_DATA_H_
#define APP_INTERNET_HTTP_INTERNET_DATA_H_

namespace app {
struct InternetData {
  int value = 35;
};
}  // namespace app

#endif  // APP_INTERNET_HTTP_INTERNET_DATA_H_
