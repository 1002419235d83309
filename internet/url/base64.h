// Header values sent as one RFC 2047 encoded word ("=?UTF-8?B?" Base64
// "?="), and bytes encoded as URL-safe Base64 (RFC 4648 section 5, padded).
#ifndef LOOMWIRE_INTERNET_URL_BASE64_H_
#define LOOMWIRE_INTERNET_URL_BASE64_H_

#include <optional>
#include <string>

#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

// True when the whole text is one encoded word: it starts with exactly
// "=?UTF-8?B?" (letter case counts) and ends with "?=". Nothing between the
// markers is examined; the two markers may share characters.
LOOMWIRE_EXPORT bool IsBase64Encoded(const utils::veltro_ustring& text);

// The decoded content of an encoded word, or the empty string when the text
// is not one.
LOOMWIRE_EXPORT utils::veltro_ustring DecodeBase64RFC2045Text(
    const utils::veltro_ustring& text);

// The decoded content when the text is an encoded word, otherwise a copy of
// the text.
LOOMWIRE_EXPORT utils::veltro_ustring ConditionallyDecodeBase64Text(
    const utils::veltro_ustring& text);

// The same for a platform string (UTF-8 std::string) that may be absent:
// null gives no value; a text that is not an encoded word comes back
// unchanged; an encoded word gives its decoded content as UTF-8.
LOOMWIRE_EXPORT std::optional<std::string> ConditionallyDecodeBase64Text(
    const std::string* text);

// Decodes Base64 text (one line, standard alphabet) and reads the bytes as
// UTF-8. Invalid Base64 is decoded as far as it goes; text outside ASCII, or
// a decoder error before any byte, gives the empty string.
LOOMWIRE_EXPORT utils::veltro_ustring Base64ToUtf8(
    const utils::veltro_ustring& base64);

// Encodes `length` bytes as Base64 with the URL-safe alphabet ("-" and "_"
// for "+" and "/"), "=" padding kept, no line breaks. Null data or a length
// of 0 or less gives the empty string.
LOOMWIRE_EXPORT utils::veltro_ustring EncodeBytesToBase64Url(const char* data,
                                                             int length);

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_URL_BASE64_H_
