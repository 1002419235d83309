// How the transfer record turns its URL text into a platform URL.
#include "loomwire/internet/http/platform_url.h"

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/escapes.h"

namespace veltro {
namespace internet {
namespace {

// A "%" not followed by two hexadecimal digits: such a text has no
// decoded form, so it gives no URL.
bool HasMalformedEscape(const std::string& text) {
  for (std::size_t at = text.find('%'); at != std::string::npos;
       at = text.find('%', at + 1)) {
    if (at + 2 >= text.size() || !platform::ascii::IsHexDigit(text[at + 1]) ||
        !platform::ascii::IsHexDigit(text[at + 2]))
      return true;
  }
  return false;
}

}  // namespace

void RestoreFragmentMark(std::string& text) {
  std::size_t at = text.rfind("%23");
  if (at != std::string::npos)
    text.replace(at, 3, "#");
}

std::optional<platform::Url> CreatePlatformURL(
    const utils::veltro_ustring& text) {
  std::string platform_text = utils::StringWithUString(text);
  if (HasMalformedEscape(platform_text))
    return std::nullopt;
  std::optional<std::string> decoded =
      platform::ReplacePercentEscapes(platform_text);
  if (!decoded)
    return std::nullopt;
  std::string escaped = platform::AddPercentEscapes(*decoded);
  RestoreFragmentMark(escaped);
  return platform::Url::Parse(escaped);
}

}  // namespace internet
}  // namespace veltro
