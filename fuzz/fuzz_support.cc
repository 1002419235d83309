// Helpers shared by every fuzz target, in both builds.
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace loomwire_fuzz {

namespace {
// Allocated once and never deleted, so the list is still intact when the exit handler walks it.
std::vector<std::string>& ScratchFiles() {
  static std::vector<std::string>* files = new std::vector<std::string>();
  return *files;
}

void RemoveScratchFiles() {
  for (const std::string& file : ScratchFiles()) {
    std::remove(file.c_str());
    // rmdir removes only an empty folder, so the file has to go first.
    rmdir(file.substr(0, file.rfind('/')).c_str());
  }
}
}  // namespace

std::string ScratchFilePath(const char* tag, const char* file_name) {
  std::string folder;
  for (const char* base : {"/dev/shm", "/tmp"}) {
    std::string pattern =
        std::string(base) + "/loomwire-fuzz-" + tag + "-XXXXXX";
    // mkdtemp replaces the X's in place, so on success the pattern holds the new folder's name.
    if (mkdtemp(&pattern[0])) {
      folder = pattern;
      break;
    }
  }
  if (folder.empty())
    folder = "/tmp";
  // Tested before the push below, so the handler is registered once, with the first path.
  if (ScratchFiles().empty())
    std::atexit(RemoveScratchFiles);
  std::string path = folder + "/" + file_name;
  ScratchFiles().push_back(path);
  return path;
}

// Registrars run during static initialisation, in no fixed order across source files; building the
// list on first call makes it ready for whichever comes first.
std::vector<Target>& Targets() {
  static std::vector<Target>* targets = new std::vector<Target>();
  return *targets;
}

std::vector<std::string> SplitInput(const uint8_t* data,
                                    size_t size,
                                    char separator,
                                    size_t count) {
  std::vector<std::string> fields;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  // Stops one short of count, so the last field keeps later separators: "a,b,c" split at ',' with
  // count 2 gives "a" and "b,c".
  while (fields.size() + 1 < count) {
    const char* q = p;
    while (q < end && *q != separator)
      ++q;
    fields.emplace_back(p, q);
    if (q == end) {
      p = end;
      break;
    }
    p = q + 1;
  }
  fields.emplace_back(p, end);
  // Pads missing fields with empty strings, so callers may index up to count - 1.
  fields.resize(count);
  return fields;
}

#if !defined(LOOMWIRE_FUZZ_REPLAY)
void CheckFailed(const char* expression,
                 const char* file,
                 int line,
                 const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s %s\n", file, line,
               expression, detail.c_str());
  std::abort();
}
#endif

}  // namespace loomwire_fuzz
