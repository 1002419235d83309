// How the transfer record turns its URL text into a platform URL. Internal
// to the HTTP subsystem.
#ifndef LOOMWIRE_INTERNET_HTTP_PLATFORM_URL_H_
#define LOOMWIRE_INTERNET_HTTP_PLATFORM_URL_H_

#include <optional>
#include <string>

#include <loomwire/platform/url.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

// Normalises the escaping of a URL text that may arrive escaped, unescaped
// or partly escaped: every escape is decoded, the result escaped again, and
// only the last "#" is kept as the fragment mark. Nothing when the text is
// not a URL, holds a "%" without two hexadecimal digits after it, or its
// escapes do not decode to UTF-8.
std::optional<platform::Url> CreatePlatformURL(
    const utils::veltro_ustring& text);

// Turns the last "%23" of an escaped text back into "#".
void RestoreFragmentMark(std::string& text);

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_HTTP_PLATFORM_URL_H_
