// Shared plumbing of the fuzz targets.
//
// Each fuzz/<name>_fuzzer.cc defines its entry point with
// LOOMWIRE_FUZZ_TARGET(name). Built by the fuzz preset it becomes libFuzzer's
// LLVMFuzzerTestOneInput; built into the corpus replay test (with
// LOOMWIRE_FUZZ_REPLAY defined) every target registers itself under its name
// instead, so one test program can run each seed file through each target.
//
// FUZZ_CHECK states a property the input must keep. A broken property aborts
// the fuzzer (libFuzzer then saves the input) and fails the replay test.
#ifndef LOOMWIRE_FUZZ_FUZZ_TARGET_H_
#define LOOMWIRE_FUZZ_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace loomwire_fuzz {

using EntryPoint = int (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;
  EntryPoint run;
};

// Targets registered in the replay build, in registration order.
std::vector<Target>& Targets();

struct Registrar {
  Registrar(const char* name, EntryPoint run) {
    Targets().push_back({name, run});
  }
};

// Reports a broken property. The fuzzer build aborts; the replay build
// records a test failure and goes on.
void CheckFailed(const char* expression,
                 const char* file,
                 int line,
                 const std::string& detail);

// Splits fuzzer input into fields at the first `count - 1` occurrences of
// `separator`, so one input can feed several arguments. Missing fields are
// empty.
std::vector<std::string> SplitInput(const uint8_t* data,
                                    size_t size,
                                    char separator,
                                    size_t count);

// A path `file_name` in a folder of this process, made on first use and
// removed at exit; in memory (/dev/shm) where the system offers it, since
// file writes sync to disk. `tag` names the folder.
std::string ScratchFilePath(const char* tag, const char* file_name);

}  // namespace loomwire_fuzz

#define FUZZ_CHECK(condition)                                           \
  do {                                                                  \
    if (!(condition))                                                   \
      ::loomwire_fuzz::CheckFailed(#condition, __FILE__, __LINE__, ""); \
  } while (0)

#define FUZZ_CHECK_MSG(condition, detail)                                     \
  do {                                                                        \
    if (!(condition))                                                         \
      ::loomwire_fuzz::CheckFailed(#condition, __FILE__, __LINE__, (detail)); \
  } while (0)

#if defined(LOOMWIRE_FUZZ_REPLAY)
#define LOOMWIRE_FUZZ_TARGET(name)                                           \
  static int name##_FuzzOne(const uint8_t* data, size_t size);               \
  static ::loomwire_fuzz::Registrar name##_registrar(#name, name##_FuzzOne); \
  static int name##_FuzzOne(const uint8_t* data, size_t size)
#else
#define LOOMWIRE_FUZZ_TARGET(name) \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif

#endif  // LOOMWIRE_FUZZ_FUZZ_TARGET_H_
