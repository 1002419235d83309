# The corpus replay test runs each fuzz target's seed files through the
# target's entry point, compiled without libFuzzer, in the ordinary suite
# (and under the sanitizers in the asan preset).
file(GLOB fuzz_target_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/fuzz/*_fuzzer.cc)
target_sources(fuzz_corpus_replay_test PRIVATE ${fuzz_target_sources}
               ${PROJECT_SOURCE_DIR}/fuzz/fuzz_support.cc)
target_compile_definitions(fuzz_corpus_replay_test PRIVATE
                           LOOMWIRE_FUZZ_REPLAY)
