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

# Installed libraries of a Debug build carry this postfix (libKeloCore-d.so, KeloCore-d.pc), so
# that a Debug and a release install share one prefix. The presets' builds keep plain names: their
# tests open the libraries by those.
set(KELO_DEBUG_POSTFIX "-d" CACHE STRING "File name postfix of the installed libraries of a Debug build")
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(KELO_LIBRARY_POSTFIX "${KELO_DEBUG_POSTFIX}")
else()
  set(KELO_LIBRARY_POSTFIX "")
endif()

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
#                  [EXPORT_MACRO_BASE <BASE>] [PUBLIC_HEADERS_AS <folder> VERSION_NAMESPACE <ns>])
# A library of the current room, compiled with hidden visibility. A SHARED library exports only
# what its headers mark with <BASE>_EXPORT, from the generated "<room>/Export.h", and keeps the
# standard library's template instantiations out of its dynamic symbol table (HostExports.map);
# tests/host/ExportedSymbolsTest.cpp checks what it exports. It carries the project's version
# (file name and SONAME), finds the project's other libraries beside itself once installed, and
# is exported to other projects under its alias (Vek::CommandsInfra, Kelo::Core, ...). Sets
# KELO_ROOM_VIEW, the folder where generated headers of the room go, in the caller.
# A library with public headers (PUBLIC_HEADERS_AS kelo/commands, installed by
# kelo_install_library) also gets "<folder>/Version.h": <BASE>_VERSION_MAJOR/MINOR/PATCH,
# <BASE>_VERSION, <BASE>_VERSION_NUMBER and <ns>::LibraryVersion() (cmake/LibraryVersion.h.in).
# A target's runtime search path: the project's libraries' folder relative to the target's own
# file ($ORIGIN), as it is in the build tree (the target's file lies in `builtIn` there) and as
# it is installed (`installed`, already relative). The same path serves both, never rewritten at
# install: CMake's rewriting pads the build tree's absolute path with empty entries, which the
# dynamic loader reads as the current folder, so that a build-tree program run in a folder
# holding a file named like a library it needs would load that file.
function(kelo_runpath target builtIn installed)
  file(RELATIVE_PATH built "${builtIn}" "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  set(paths)
  foreach(relative IN ITEMS "${built}" "${installed}")
    if(relative STREQUAL "" OR relative STREQUAL ".")
      list(APPEND paths "$ORIGIN")
    else()
      list(APPEND paths "$ORIGIN/${relative}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES paths)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${paths}")
endfunction()

function(kelo_add_library name alias kind)
  cmake_parse_arguments(ARG "" "EXPORT_MACRO_BASE;PUBLIC_HEADERS_AS;VERSION_NAMESPACE"
                        "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} ${kind} ${ARG_SOURCES})
  add_library(${alias} ALIAS ${name})
  kelo_common_options(${name})
  kelo_room_view(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                           EXPORT_NAME ${alias})
  target_include_directories(${name} PUBLIC "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  # The headers need C++17 (std::variant, std::optional): every consumer gets at least that.
  target_compile_features(${name} PUBLIC cxx_std_17)
  set(KELO_ROOM_VIEW "${KELO_ROOM_VIEW}" PARENT_SCOPE)
  if(kind STREQUAL "SHARED")
    # 0.x promises no stable interface from one minor version to the next.
    set_target_properties(${name} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
    kelo_runpath(${name} "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}" "")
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
  if(ARG_PUBLIC_HEADERS_AS)
    if(NOT ARG_VERSION_NAMESPACE OR NOT kind STREQUAL "SHARED")
      message(FATAL_ERROR "kelo_add_library(${name}): PUBLIC_HEADERS_AS is for a SHARED library with VERSION_NAMESPACE")
    endif()
    set_target_properties(${name} PROPERTIES KELO_PUBLIC_HEADERS_AS "${ARG_PUBLIC_HEADERS_AS}")
    set(KELO_VERSION_LIBRARY "${name}")
    set(KELO_VERSION_HEADERS_AS "${ARG_PUBLIC_HEADERS_AS}")
    set(KELO_VERSION_MACRO "${ARG_EXPORT_MACRO_BASE}")
    set(KELO_VERSION_NAMESPACE "${ARG_VERSION_NAMESPACE}")
    math(EXPR KELO_VERSION_NUMBER
         "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/LibraryVersion.h.in"
                   "${KELO_ROOM_VIEW}/${KELO_ROOM}/Version.h" @ONLY)
    configure_file("${PROJECT_SOURCE_DIR}/cmake/LibraryVersion.cpp.in"
                   "${PROJECT_BINARY_DIR}/versions/${name}/Version.cpp" @ONLY)
    target_sources(${name} PRIVATE "${PROJECT_BINARY_DIR}/versions/${name}/Version.cpp")
    # The public headers' own paths (kelo/commands/...) in the build tree.
    file(MAKE_DIRECTORY "${KELO_ROOM_VIEW}/${ARG_PUBLIC_HEADERS_AS}")
    file(CREATE_LINK "${KELO_ROOM_VIEW}/${KELO_ROOM}/Export.h"
         "${KELO_ROOM_VIEW}/${ARG_PUBLIC_HEADERS_AS}/Export.h" SYMBOLIC)
    file(CREATE_LINK "${KELO_ROOM_VIEW}/${KELO_ROOM}/Version.h"
         "${KELO_ROOM_VIEW}/${ARG_PUBLIC_HEADERS_AS}/Version.h" SYMBOLIC)
    kelo_room_headers(headers "${CMAKE_CURRENT_SOURCE_DIR}")
    foreach(header IN LISTS headers)
      if(NOT header MATCHES "/")
        file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}"
             "${KELO_ROOM_VIEW}/${ARG_PUBLIC_HEADERS_AS}/${header}" SYMBOLIC)
      endif()
    endforeach()
  endif()
endfunction()

# kelo_install_library(<target> [INTERNAL <header>...]): installs a library of the project in
# the `runtime` install component (its name link, for linking, in `development`) and, for one
# with PUBLIC_HEADERS_AS, the headers of its room (generated ones included, those named INTERNAL
# left out) in `development` under include/<folder>/: hosts include <kelo/commands/CommandBase.h>.
# The room's include folder holds the same paths (kelo_add_library), so that the public headers
# include each other by paths valid in the build tree and in the install; the project's own
# sources keep the room's paths ("host/commands/..."). The targets go into the export set the
# package config reads (cmake/KeloPackage.cmake).
function(kelo_install_library target)
  cmake_parse_arguments(ARG "" "" "INTERNAL" ${ARGN})
  set_target_properties(${target} PROPERTIES DEBUG_POSTFIX "${KELO_DEBUG_POSTFIX}")
  install(TARGETS ${target} EXPORT KeloViewScriptTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                  NAMELINK_COMPONENT development
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  get_target_property(headersAs ${target} KELO_PUBLIC_HEADERS_AS)
  if(NOT headersAs)
    return()
  endif()
  get_target_property(room ${target} KELO_ROOM)
  get_target_property(view ${target} KELO_ROOM_VIEW)
  file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${room}/*.h")
  list(APPEND headers "${view}/${room}/Export.h" "${view}/${room}/Version.h")
  foreach(header IN LISTS headers)
    get_filename_component(file "${header}" NAME)
    if(NOT file IN_LIST ARG_INTERNAL)
      install(FILES "${header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${headersAs}"
              COMPONENT development)
    endif()
  endforeach()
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
  set(builtIn "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
    set(builtIn "${ARG_OUTPUT_DIRECTORY}")
  endif()
  # Installed beside the host libraries it needs: a host that opens only the module gets them.
  kelo_runpath(${name} "${builtIn}" "")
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
