// Percent-escaping of URL text over UTF-8 bytes.
#ifndef LOOMWIRE_PLATFORM_ESCAPES_H_
#define LOOMWIRE_PLATFORM_ESCAPES_H_

#include <optional>
#include <string>
#include <string_view>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// Escapes every byte that may not appear in a URL as "%XX" (upper-case
// hex), "%" and "#" included, so the result parses whatever the input held.
// Left alone: letters, digits, the reserved ";/?:@&=+$," and "[]" (so IP
// literals survive), and the marks "-_.!~*'()". A space becomes "%20".
LOOMWIRE_EXPORT std::string AddPercentEscapes(std::string_view utf8);

// Decodes every "%XX" (either letter case) to its byte, whatever bytes
// result ("%00" included). A '%' not followed by two hex digits stays as it
// is; "+" stays "+".
LOOMWIRE_EXPORT std::string DecodePercentEscapes(std::string_view text);

// DecodePercentEscapes for text: nothing when the decoded bytes are not
// valid UTF-8.
LOOMWIRE_EXPORT std::optional<std::string> ReplacePercentEscapes(
    std::string_view text);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_ESCAPES_H_
