// The request bodies lwget's options name: the -d items joined, and the
// multipart/form-data body of the -F parts, files read whole.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "tools/lwget/options.h"

namespace lwget {
namespace {

bool ReadWholeFile(const std::string& path,
                   std::string* out,
                   std::string* error) {
  FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    out->append(buffer, n);
  bool failed = std::ferror(file) != 0;
  int saved = errno;
  if (file != stdin)
    std::fclose(file);
  if (failed) {
    *error = "cannot read '" + path + "': " + std::strerror(saved);
    return false;
  }
  return true;
}

}  // namespace

bool LoadRequestBody(const std::vector<std::string>& items,
                     std::string* body,
                     std::string* error) {
  body->clear();
  bool stdin_used = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      body->push_back('&');
    const std::string& item = items[i];
    if (item.empty() || item[0] != '@') {
      body->append(item);
      continue;
    }
    std::string path = item.substr(1);
    if (path == "-") {
      // Standard input can be read once; a second "@-" would add nothing.
      if (stdin_used) {
        *error = "'-d @-' can be given only once";
        return false;
      }
      stdin_used = true;
    }
    if (!ReadWholeFile(path, body, error))
      return false;
  }
  return true;
}

namespace {

// A file name as the form's Content-Disposition carries it: the last path
// segment, with the quote and line breaks escaped as HTML forms do.
std::string FormFileName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string out;
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out.push_back(c);
  }
  return out;
}

// 24 random hexadecimal digits behind dashes.
std::string RandomBoundary(std::random_device& random) {
  static const char kDigits[] = "0123456789abcdef";
  std::string boundary(24, '-');
  for (int i = 0; i < 24; ++i)
    boundary.push_back(kDigits[random() % 16]);
  return boundary;
}

}  // namespace

bool BuildFormBody(const std::vector<FormPart>& parts,
                   std::string* body,
                   std::string* content_type,
                   std::string* error) {
  // Each part's head and contents; the boundary is chosen afterwards, so
  // that it can be checked against all of them.
  std::vector<std::string> pieces;
  for (const FormPart& part : parts) {
    std::string piece =
        "Content-Disposition: form-data; name=\"" + part.name + "\"";
    std::string contents;
    if (part.is_file) {
      if (!ReadWholeFile(part.value, &contents, error))
        return false;
      piece += "; filename=\"" + FormFileName(part.value) +
               "\"\r\nContent-Type: application/octet-stream";
    } else {
      contents = part.value;
    }
    piece += "\r\n\r\n" + contents;
    pieces.push_back(std::move(piece));
  }
  std::random_device random;
  std::string boundary;
  // 96 random bits make a clash practically impossible; the bound only
  // keeps a broken random source from looping.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 16) {
      *error = "cannot find a form boundary that the parts do not hold";
      return false;
    }
    boundary = RandomBoundary(random);
    bool clash = false;
    for (const std::string& piece : pieces)
      clash = clash || piece.find(boundary) != std::string::npos;
    if (!clash)
      break;
  }
  body->clear();
  for (const std::string& piece : pieces)
    *body += "--" + boundary + "\r\n" + piece + "\r\n";
  *body += "--" + boundary + "--\r\n";
  *content_type = "multipart/form-data; boundary=" + boundary;
  return true;
}

}  // namespace lwget
