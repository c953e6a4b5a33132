# One helper per kind of target: warnings, sanitizers and aliases are set here once, so that
# no folder repeats them.

set(KELO_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast)

function(kelo_common_options target)
  target_compile_options(${target} PRIVATE ${KELO_WARNINGS})
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>")
  # valgrind 3.19 cannot read clang 14's default DWARF 5, and gives up on the whole program.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -gdwarf-4)
  endif()
  if(KELO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                             -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# kelo_add_library(<name> <alias> <STATIC|SHARED> SOURCES ... [DEPENDS ...])
function(kelo_add_library name alias kind)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} ${kind} ${ARG_SOURCES})
  add_library(${alias} ALIAS ${name})
  kelo_common_options(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()

# The environment of every CTest test: third-party leaks that LeakSanitizer would otherwise
# report are suppressed for test runs only (tests/lsan.supp), so a test's status is the program's
# own. Without a sanitizer the variable is read by nothing.
set(KELO_TEST_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")

# kelo_add_test(<name> SOURCES ... [DEPENDS ...]): one GoogleTest program registered with CTest.
function(kelo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kelo_common_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KELO_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "${KELO_TEST_ENVIRONMENT}")
endfunction()
