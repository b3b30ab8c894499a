# Modules are folders of sources; each folder is one library, found by glob so that adding a file
# needs no edit here:
#   foo.cpp         part of the library
#   foo_test.cpp    a GoogleTest executable of its own, linked with the library, tests labelled LABEL
#   foo_fuzz.cpp    a libFuzzer target (only in the clang fuzz build), corpus tests/fixtures/fuzz/foo/
#   foo_bench.cpp   a Google Benchmark executable (bench/ only)
#
# zelto_module(NAME DIR dir LABEL label [RECURSE] [DEPS dep...] [TEST_DEPS dep...])
set(ZELTO_FUZZ_TARGETS "" CACHE INTERNAL "")

function(zelto_module name)
  cmake_parse_arguments(M "RECURSE" "DIR;LABEL" "DEPS;TEST_DEPS" ${ARGN})
  if(M_RECURSE)
    set(glob GLOB_RECURSE)
  else()
    set(glob GLOB)
  endif()
  file(${glob} srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench)\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()

  if(ZELTO_FUZZ)
    file(${glob} fuzzers CONFIGURE_DEPENDS ${M_DIR}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(stem ${f} NAME_WE)
      add_executable(${stem} ${f})
      target_link_libraries(${stem} PRIVATE ${name})
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
      set(ZELTO_FUZZ_TARGETS ${ZELTO_FUZZ_TARGETS} ${stem} CACHE INTERNAL "")
    endforeach()
    return()
  endif()

  file(${glob} tests CONFIGURE_DEPENDS ${M_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    add_executable(${stem} ${t})
    target_link_libraries(${stem} PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock_main)
    target_compile_definitions(${stem} PRIVATE
      ZELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZELTO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # 77: the test could not run here (tests/isolated_net without a network namespace).
    gtest_discover_tests(${stem} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${M_LABEL}" SKIP_RETURN_CODE 77)
    # tests_<label> builds every test executable of a label (the sanitizer runs build only these).
    if(NOT TARGET tests_${M_LABEL})
      add_custom_target(tests_${M_LABEL})
    endif()
    add_dependencies(tests_${M_LABEL} ${stem})
  endforeach()

  # Fuzz targets built by the separate clang build run here briefly over their corpus.
  if(ZELTO_FUZZ_BUILD_DIR)
    file(${glob} fuzzers CONFIGURE_DEPENDS ${M_DIR}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(stem ${f} NAME_WE)
      set(corpus ${PROJECT_SOURCE_DIR}/tests/fixtures/fuzz/${stem})
      set(work ${PROJECT_BINARY_DIR}/fuzz-corpus/${stem})
      add_test(NAME ${stem}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                ${ZELTO_FUZZ_BUILD_DIR}/${stem} -max_total_time=${ZELTO_FUZZ_SECONDS} -timeout=10
                -rss_limit_mb=2048 -print_final_stats=1 ${work} ${corpus})
      set_tests_properties(${stem} PROPERTIES LABELS fuzz TIMEOUT 300)
      file(MAKE_DIRECTORY ${work})
    endforeach()
  endif()
endfunction()
