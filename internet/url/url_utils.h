// Whole-URL percent-encoding over UTF-8, and removal of one query parameter
// from a URL text.
#ifndef LOOMWIRE_INTERNET_URL_URL_UTILS_H_
#define LOOMWIRE_INTERNET_URL_URL_UTILS_H_

#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

// Escapes, as "%XX" per UTF-8 byte, every character that may not appear in
// a URL ("%" and "#" included; a space becomes "%20"). Letters, digits, the
// reserved ";/?:@&=+$," and the marks "-_.!~*'()" stay, so a whole URL can
// be passed.
LOOMWIRE_EXPORT utils::veltro_ustring EncodeUrl(
    const utils::veltro_ustring& text);

// Replaces every "%XX" escape by its byte and reads the result as UTF-8; "+"
// stays "+". When the decoded bytes are not UTF-8 the text comes back
// unchanged.
LOOMWIRE_EXPORT utils::veltro_ustring DecodeUrl(
    const utils::veltro_ustring& text);

namespace url_utils {

// Removes the query parameter `name` ("a" and "a=" alike; exact case) from
// `url`. When it is the last parameter, everything from the "?" or "&"
// before it to the end goes, fragment included. Otherwise that parameter
// with its "&" goes, and so does every identical copy ("a=1") elsewhere in
// the query that is followed by "&". A URL without the parameter, without a
// query, or an empty name gives `url` unchanged.
LOOMWIRE_EXPORT utils::veltro_ustring RemoveQueryParam(
    utils::veltro_ustring url,
    utils::veltro_ustring name);

}  // namespace url_utils
}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_URL_URL_UTILS_H_
