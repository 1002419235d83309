// A program built against the installed library only.
#include <loomwire/loomwire.h>

#include <cstdio>
#include <cstring>

int main() {
  veltro::utils::veltro_ustring text("consumer");
  text += " \xC3\xA9";
  const char* version = reinterpret_cast<const char*>(LoomwireVersionString);
  // Comparisons with narrow and UTF-16 literals must resolve without
  // ambiguity under every compiler (the check builds this strictly).
  if (std::strstr(version, "loomwire-14.1") == nullptr ||
      text.utf8() != "consumer \xC3\xA9" || text != "consumer \xC3\xA9" ||
      !(text == u"consumer \u00E9") || u"consumer" == text || !(u"a" < text))
    return 1;
  std::printf("ok %.1f\n", LoomwireVersionNumber);
  return 0;
}
