# The converter's fuzz targets, one per input format, for a clang build with
# libFuzzer. Include from tests/fuzz/CMakeLists.txt in a LUMVEK_FUZZ build:
#   include(${CMAKE_CURRENT_LIST_DIR}/convert_targets.cmake)
# Each target runs for LUMVEK_CONVERT_FUZZ_SECONDS in ctest, starting from its
# seeds in corpus/convert_<format>/; what it finds goes to the build folder.
set(LUMVEK_CONVERT_FUZZ_SECONDS 30 CACHE STRING "Seconds each converter fuzz target runs in the tests")
# libFuzzer needs the code under test compiled for coverage, not only the target.
target_compile_options(lumvek_convert PRIVATE -fsanitize=fuzzer-no-link)
foreach(format ply obj stl)
  set(target convert_${format}_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} lumvek_convert)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set(found ${CMAKE_CURRENT_BINARY_DIR}/${target}_found)
  file(MAKE_DIRECTORY ${found})
  add_test(NAME Fuzz.${target}
           COMMAND ${target} -max_total_time=${LUMVEK_CONVERT_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10
                   ${found} ${CMAKE_CURRENT_LIST_DIR}/corpus/convert_${format})
  math(EXPR limit "${LUMVEK_CONVERT_FUZZ_SECONDS} + 120")
  set_tests_properties(Fuzz.${target} PROPERTIES TIMEOUT ${limit})
endforeach()
