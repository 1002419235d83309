// A program built against the installed library only.
#include <loomwire/loomwire.h>

#include <cstdio>
#include <cstring>

int main() {
  veltro::utils::veltro_ustring text("consumer \xC3\xA9");
  const char* version = reinterpret_cast<const char*>(LoomwireVersionString);
  if (std::strstr(version, "loomwire-14.1") == nullptr ||
      text.utf8() != "consumer \xC3\xA9")
    return 1;
  std::printf("ok %.1f\n", LoomwireVersionNumber);
  return 0;
}
