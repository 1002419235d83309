#include "loomwire/internet/url/base64.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace veltro {
namespace internet {

using utils::veltro_ustring;

namespace {

const char16_t kEncodedWordPrefix[] = u"=?UTF-8?B?";
const std::size_t kPrefixLength = 10;
const std::size_t kSuffixLength = 2;

struct BioChainDeleter {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioChainDeleter>;

// A Base64 filter expecting (or producing) one line without breaks, pushed
// onto `sink`. OpenSSL initialises itself on first use, once, whichever
// thread comes first. Takes `sink` over; null when OpenSSL cannot allocate.
BioChain PushBase64Filter(BIO* sink) {
  if (!sink)
    return nullptr;
  BIO* filter = BIO_new(BIO_f_base64());
  if (!filter) {
    BIO_free_all(sink);
    return nullptr;
  }
  BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
  return BioChain(BIO_push(filter, sink));
}

}  // namespace

bool IsBase64Encoded(const veltro_ustring& text) {
  if (text.empty())
    return false;
  if (text.compare(0, kPrefixLength, kEncodedWordPrefix) != 0)
    return false;
  return text.size() >= kSuffixLength &&
         text.compare(text.size() - kSuffixLength, kSuffixLength, u"?=") == 0;
}

veltro_ustring DecodeBase64RFC2045Text(const veltro_ustring& text) {
  if (!IsBase64Encoded(text))
    return veltro_ustring();
  // In "=?UTF-8?B?=" the markers share the "?": the payload is the rest
  // after the prefix.
  veltro_ustring payload =
      text.size() >= kPrefixLength + kSuffixLength
          ? text.substr(kPrefixLength,
                        text.size() - kPrefixLength - kSuffixLength)
          : text.substr(kPrefixLength);
  return Base64ToUtf8(payload);
}

veltro_ustring ConditionallyDecodeBase64Text(const veltro_ustring& text) {
  if (IsBase64Encoded(text))
    return DecodeBase64RFC2045Text(text);
  return text;
}

std::optional<std::string> ConditionallyDecodeBase64Text(
    const std::string* text) {
  if (!text)
    return std::nullopt;
  veltro_ustring wide = utils::VeltroUstring(*text);
  if (!IsBase64Encoded(wide))
    return *text;
  veltro_ustring decoded = DecodeBase64RFC2045Text(wide);
  return utils::StringWithUString(&decoded);
}

veltro_ustring Base64ToUtf8(const veltro_ustring& base64) {
  // The ASCII bytes of the text plus its terminating zero.
  std::string input;
  input.reserve(base64.size() + 1);
  for (char16_t c : base64) {
    if (c > 0x7F)
      return veltro_ustring();
    input.push_back(static_cast<char>(c));
  }
  input.push_back('\0');
  if (input.size() > static_cast<std::size_t>(INT_MAX))
    return veltro_ustring();
  const int n = static_cast<int>(input.size());

  BioChain chain = PushBase64Filter(BIO_new_mem_buf(input.data(), n));
  if (!chain)
    return veltro_ustring();
  // Decoded data is always shorter than its Base64 text, so n bytes hold
  // all of it. The filter may hand it out in pieces: read until it stops.
  std::string output(static_cast<std::size_t>(n), '\0');
  int total = 0;
  while (total < n) {
    int r = BIO_read(chain.get(), &output[static_cast<std::size_t>(total)],
                     n - total);
    if (r <= 0)
      break;
    total += r;
  }
  return veltro_ustring(output.data(), static_cast<std::size_t>(total));
}

veltro_ustring EncodeBytesToBase64Url(const char* data, int length) {
  if (!data || length <= 0)
    return veltro_ustring();
  BioChain chain = PushBase64Filter(BIO_new(BIO_s_mem()));
  if (!chain)
    return veltro_ustring();
  int written = 0;
  while (written < length) {
    int r = BIO_write(chain.get(), data + written, length - written);
    if (r <= 0)
      return veltro_ustring();
    written += r;
  }
  // Flushing writes the final group and its padding.
  if (BIO_flush(chain.get()) != 1)
    return veltro_ustring();
  BUF_MEM* memory = nullptr;
  BIO_get_mem_ptr(BIO_next(chain.get()), &memory);
  if (!memory)
    return veltro_ustring();
  // Base64 text is ASCII, so each byte becomes one code unit; the URL-safe
  // alphabet differs only in "-" and "_".
  veltro_ustring result;
  result.reserve(memory->length);
  for (std::size_t i = 0; i < memory->length; ++i) {
    char c = memory->data[i];
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
    result.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  return result;
}

}  // namespace internet
}  // namespace veltro
