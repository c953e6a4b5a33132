# One helper per kind of target: warnings, sanitizers, include walls, visibility and aliases are
# set here once, so that no folder repeats them.
#
# Walls: no target sees the source tree as an include path. Each library's folder (its "room")
# gets an include folder of its own in the build tree, holding links to that room's headers
# only, and a target sees a room's headers only by linking the room's library. The link graph
# is therefore the wall table of the design: properties/ links only the command host, so
# "host/viewer/..." is not found there, and viewscript/ links no command library, so
# "commands/..." is not found there. tests/walls compiles such includes and expects them to fail.

include(GenerateExportHeader)
include(GNUInstallDirs)

# Where other projects find the public headers: one folder for the whole project.
set(KELO_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/kelo")

set(KELO_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast)

function(kelo_common_options target)
  target_compile_options(${target} PRIVATE ${KELO_WARNINGS})
  # valgrind 3.19 cannot read clang 14's default DWARF 5, and gives up on the whole program.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -gdwarf-4)
  endif()
  if(KELO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                             -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(KELO_SANITIZE_THREAD)
    target_compile_options(${target} PRIVATE -fsanitize=thread -O1)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# kelo_room_headers(<variable> <folder>): the headers of the room in <folder>, relative to it,
# those of its plain sub-folders included (viewscript/trace/) but not those of sub-rooms, the
# sub-folders with a CMakeLists.txt of their own (host/viewer's room holds no render/).
function(kelo_room_headers variable folder)
  file(GLOB_RECURSE candidates CONFIGURE_DEPENDS RELATIVE "${folder}" "${folder}/*.h")
  set(headers "")
  foreach(header IN LISTS candidates)
    get_filename_component(subfolder "${header}" DIRECTORY)
    set(in_sub_room FALSE)
    while(subfolder)
      if(EXISTS "${folder}/${subfolder}/CMakeLists.txt")
        set(in_sub_room TRUE)
        break()
      endif()
      get_filename_component(subfolder "${subfolder}" DIRECTORY)
    endwhile()
    if(NOT in_sub_room)
      list(APPEND headers "${header}")
    endif()
  endforeach()
  set(${variable} "${headers}" PARENT_SCOPE)
endfunction()

# kelo_room_view(<target>): the include folder of the room the current source folder is, with a
# link to each of its headers (kelo_room_headers), given to <target> and to whatever links it.
# Sets KELO_ROOM_VIEW and KELO_ROOM in the caller.
function(kelo_room_view target)
  file(RELATIVE_PATH room "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(view "${PROJECT_BINARY_DIR}/rooms/${target}")
  file(MAKE_DIRECTORY "${view}/${room}")
  kelo_room_headers(headers "${CMAKE_CURRENT_SOURCE_DIR}")
  # Links of headers that are gone go; generated headers stay, so that configuring again does
  # not make every source that includes them stale.
  file(GLOB_RECURSE present RELATIVE "${view}/${room}" "${view}/${room}/*.h")
  foreach(header IN LISTS present)
    if(IS_SYMLINK "${view}/${room}/${header}" AND NOT header IN_LIST headers)
      file(REMOVE "${view}/${room}/${header}")
    endif()
  endforeach()
  foreach(header IN LISTS headers)
    get_filename_component(subfolder "${view}/${room}/${header}" DIRECTORY)
    file(MAKE_DIRECTORY "${subfolder}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${view}/${room}/${header}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${view}>")
  set_target_properties(${target} PROPERTIES KELO_ROOM "${room}" KELO_ROOM_VIEW "${view}")
  set(KELO_ROOM_VIEW "${view}" PARENT_SCOPE)
  set(KELO_ROOM "${room}" PARENT_SCOPE)
endfunction()

# kelo_add_library(<name> <alias> <STATIC|SHARED> SOURCES ... [DEPENDS ...] [PRIVATE_DEPENDS ...]
#                  [EXPORT_MACRO_BASE <BASE>])
# A library of the current room, compiled with hidden visibility. A SHARED library exports only
# what its headers mark with <BASE>_EXPORT, from the generated "<room>/Export.h", and keeps the
# standard library's template instantiations out of its dynamic symbol table (HostExports.map);
# tests/host/ExportedSymbolsTest.cpp checks what it exports. It carries the project's version
# (file name and SONAME), finds the project's other libraries beside itself once installed, and
# is exported to other projects under its alias (Vek::CommandsInfra, Kelo::Core, ...). Sets
# KELO_ROOM_VIEW, the folder where generated headers of the room go, in the caller.
function(kelo_add_library name alias kind)
  cmake_parse_arguments(ARG "" "EXPORT_MACRO_BASE" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} ${kind} ${ARG_SOURCES})
  add_library(${alias} ALIAS ${name})
  kelo_common_options(${name})
  kelo_room_view(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                           EXPORT_NAME ${alias})
  target_include_directories(${name} PUBLIC "$<INSTALL_INTERFACE:${KELO_INSTALL_INCLUDEDIR}>")
  set(KELO_ROOM_VIEW "${KELO_ROOM_VIEW}" PARENT_SCOPE)
  if(kind STREQUAL "SHARED")
    # 0.x promises no stable interface from one minor version to the next.
    set_target_properties(${name} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
      INSTALL_RPATH "$ORIGIN")
    if(NOT ARG_EXPORT_MACRO_BASE)
      message(FATAL_ERROR "kelo_add_library(${name} SHARED) needs EXPORT_MACRO_BASE")
    endif()
    generate_export_header(${name} BASE_NAME ${ARG_EXPORT_MACRO_BASE}
                           EXPORT_FILE_NAME "${KELO_ROOM_VIEW}/${KELO_ROOM}/Export.h")
    set(map "${PROJECT_SOURCE_DIR}/cmake/HostExports.map")
    target_link_options(${name} PRIVATE "-Wl,--version-script=${map}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${map}")
    # A GNU unique symbol (g++ makes one of a static local in template code, such as the value
    # type tags' instances) would keep the library mapped when a host that opened only the module
    # closes it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -fno-gnu-unique)
    endif()
  endif()
endfunction()

# kelo_install_library(<target>): installs a library of the project and, for a host library, the
# headers of its room (generated ones included) under include/kelo/<room>/, so that other
# projects include them as this tree does ("host/commands/CommandBase.h"). The targets go into
# the export set the package config reads (cmake/KeloPackage.cmake).
function(kelo_install_library target)
  install(TARGETS ${target} EXPORT KeloViewScriptTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    get_target_property(room ${target} KELO_ROOM)
    get_target_property(view ${target} KELO_ROOM_VIEW)
    file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${room}/*.h")
    file(GLOB generated "${view}/${room}/*.h")
    foreach(header IN LISTS generated)
      if(NOT IS_SYMLINK "${header}")
        list(APPEND headers "${header}")
      endif()
    endforeach()
    install(FILES ${headers} DESTINATION "${KELO_INSTALL_INCLUDEDIR}/${room}")
  endif()
endfunction()

# kelo_add_module(<name> SOURCES ... [DEPENDS ...] [KIND MODULE|SHARED] [OUTPUT_DIRECTORY dir]
#                 [EXPORTS <version script>] [SYMBOLS_FROM_PROGRAM])
# A library a program loads with dlopen (the module, the fixture modules of the tests,
# viewscript's rendering part). Only the names in its version script are exported (by default
# module/exports.map: the entry point and the marker every command module answers to), and
# nothing may keep the library mapped after dlclose: with -fvisibility=hidden alone
# std::make_shared can leave a GNU unique symbol behind, so g++ is told to make none.
# SYMBOLS_FROM_PROGRAM: the library takes some symbols from the program that loads it, so it is
# not linked with --no-undefined.
function(kelo_add_module name)
  cmake_parse_arguments(ARG "SYMBOLS_FROM_PROGRAM" "KIND;OUTPUT_DIRECTORY;EXPORTS" "SOURCES;DEPENDS"
                        ${ARGN})
  if(NOT ARG_KIND)
    set(ARG_KIND MODULE)
  endif()
  add_library(${name} ${ARG_KIND} ${ARG_SOURCES})
  kelo_common_options(${name})
  kelo_room_view(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  set(map "${PROJECT_SOURCE_DIR}/module/exports.map")
  if(ARG_EXPORTS)
    set(map "${ARG_EXPORTS}")
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${map}")
  target_link_options(${name} PRIVATE "-Wl,--version-script=${map}")
  # A module must not lean on its host for symbols; sanitizer runtimes are the host's, though.
  if(NOT KELO_SANITIZE AND NOT ARG_SYMBOLS_FROM_PROGRAM)
    target_link_options(${name} PRIVATE "-Wl,--no-undefined")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fno-gnu-unique)
  endif()
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
  endif()
  # Installed beside the host libraries it needs: a host that opens only the module gets them.
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
endfunction()

# The environment of every CTest test: third-party leaks that LeakSanitizer would otherwise
# report are suppressed for test runs only (tests/lsan.supp), so a test's status is the program's
# own. Without a sanitizer the variable is read by nothing.
set(KELO_TEST_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")

# What every CTest test runs through: tests/support/run-bounded, which bounds the memory of the
# test's process and of every process it starts, so that one test gone wrong cannot take the
# memory of the other builds on a shared machine. Sanitizer builds reserve terabytes of address
# space for their shadow memory, so they are bounded by resident memory instead (the script
# says how). Every add_test puts ${KELO_TEST_LAUNCHER} before its command; kelo_add_test does it
# for GoogleTest programs.
set(KELO_TEST_MEMORY_MIB 4096 CACHE STRING "Memory one test process may take, in MiB")
if(KELO_SANITIZE)
  set(KELO_TEST_BOUND address-sanitizer)
elseif(KELO_SANITIZE_THREAD)
  set(KELO_TEST_BOUND thread-sanitizer)
else()
  set(KELO_TEST_BOUND plain)
endif()
set(KELO_TEST_LAUNCHER "${PROJECT_SOURCE_DIR}/tests/support/run-bounded" ${KELO_TEST_MEMORY_MIB}
                       ${KELO_TEST_BOUND})

# kelo_add_test(<name> SOURCES ... [DEPENDS ...]): one GoogleTest program registered with CTest,
# each of its tests a process of its own started through KELO_TEST_LAUNCHER (the listing of its
# tests at build time too).
function(kelo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kelo_common_options(${name})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${KELO_TEST_LAUNCHER}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KELO_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "${KELO_TEST_ENVIRONMENT}")
endfunction()
