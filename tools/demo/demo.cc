// A short tour of what the library offers so far.
#include <cstdio>

#include "loomwire.h"

using veltro::utils::veltro_ustring;

// Runs version output, trimming, token splitting and date parsing in turn and prints each result;
// the exit status is 0 whatever they give.
int main() {
  std::printf("%s", reinterpret_cast<const char*>(LoomwireVersionString));
  std::printf("version number: %.1f\n\n", LoomwireVersionNumber);

  veltro_ustring text("  Grüße, 世界 😀  ");
  text.trim();
  std::printf("UTF-16 round trip: \"%s\" (%zu code units)\n",
              text.utf8().c_str(), text.size());

  veltro_ustring list("a,,b,c");
  int position = 0;
  std::printf("tokens of \"a,,b,c\":");
  // A negative position after the call means there was no further token, so that call's result is
  // dropped and the loop ends.
  while (position >= 0) {
    veltro_ustring token = list.Tokenize(u",", position);
    if (position >= 0)
      std::printf(" [%s]", token.utf8().c_str());
  }
  std::printf("\n");

  veltro::utils::Time t;
  // The first three strings are the three HTTP date forms of one instant.
  for (const char* date : {"Sun, 06 Nov 1994 08:49:37 GMT",
                           "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "not a date"}) {
    bool ok = t.SetFromGmtString(date);
    std::printf("%-32s -> %s %lld\n", date, ok ? "ok " : "bad",
                static_cast<long long>(t.time_));
  }
  return 0;
}
