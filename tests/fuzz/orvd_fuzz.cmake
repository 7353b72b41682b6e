# orvd_add_fuzz_target(name SOURCES ... LIBS ... [SEEDS dir...] [DEPENDS target...]
#                      [OPTIONS flag...]): a libFuzzer target whose sources define
# LLVMFuzzerTestOneInput. SEEDS are more corpus directories made by the build
# (DEPENDS names the targets that make them); OPTIONS are libFuzzer flags of
# the bounded run (a dictionary, a time bound).
# - Normal build: a plain driver replays the corpus in
#   tests/fuzz/corpus/<name>/ as the ctest <name>_corpus_replay, under the
#   build's sanitizers.
# - KX_FUZZ build (clang, see scripts/fuzz): the target is a libFuzzer
#   executable; scripts/fuzz runs each one for a bounded time with a fixed seed.
include_guard(GLOBAL)

option(KX_FUZZ "Build libFuzzer executables (clang only) instead of corpus replays" OFF)
# Cached: the guard above skips this file in every later including directory.
set(KX_FUZZ_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "Fuzz set-up directory")

function(orvd_add_fuzz_target name)
  cmake_parse_arguments(KXF "" "" "SOURCES;LIBS;SEEDS;DEPENDS;OPTIONS" ${ARGN})
  set(corpus "${KX_FUZZ_DIR}/corpus/${name}" ${KXF_SEEDS})
  if(KX_FUZZ)
    add_executable(${name} ${KXF_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${KXF_LIBS})
    if(NOT TARGET kx_fuzz_targets)
      add_custom_target(kx_fuzz_targets)
    endif()
    add_dependencies(kx_fuzz_targets ${name})
    if(KXF_DEPENDS)
      add_dependencies(${name} ${KXF_DEPENDS})
    endif()
    # One line per target for scripts/fuzz: the executable, its flags and its
    # seed corpora.
    list(JOIN corpus " " corpus_words)
    list(JOIN KXF_OPTIONS " " option_words)
    file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_targets/${name}.txt"
         CONTENT "$<TARGET_FILE:${name}> ${option_words} ${corpus_words}\n")
  else()
    add_executable(${name}_replay ${KXF_SOURCES} "${KX_FUZZ_DIR}/corpus_replay_main.cpp")
    target_link_libraries(${name}_replay PRIVATE ${KXF_LIBS})
    if(KXF_DEPENDS)
      add_dependencies(${name}_replay ${KXF_DEPENDS})
    endif()
    add_test(NAME ${name}_corpus_replay COMMAND ${name}_replay ${corpus})
  endif()
endfunction()
