# Reads every #include "..." of one room's sources (its own folders, not sub-rooms) and refuses
# any that names a room other than the room itself and the ones it may include directly. The
# include folders of the build refuse what a room cannot reach at all; this adds the arrows a
# room can reach only through a neighbour (module/ sees properties/ because commands/ headers
# include it) but must not write itself. Names file and line of each refused include.
#
#   cmake -DSOURCE_DIR=<tree> -DROOM=<folder> -DALLOWED=<folder;folder...> -P DirectIncludes.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR ROOM)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "DirectIncludes: ${variable} is not set")
  endif()
endforeach()

# Every folder that is a room, longest first, so that host/viewer/render/X.h is render's.
set(rooms host/viewer/render host/commands host/viewer properties commands module viewscript)
# The room's sources, those of its plain sub-folders (viewscript/trace/) included, not those of
# a sub-room (host/viewer/render/ is not host/viewer's).
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${ROOM}/*.h" "${SOURCE_DIR}/${ROOM}/*.cpp")
foreach(room IN LISTS rooms)
  if(NOT room STREQUAL ROOM AND room MATCHES "^${ROOM}/")
    list(FILTER sources EXCLUDE REGEX "^${room}/")
  endif()
endforeach()
list(TRANSFORM sources PREPEND "${SOURCE_DIR}/")
set(refused "")
foreach(source IN LISTS sources)
  # One list element per line: what CMake lists treat specially (;, [ and ]) is masked first.
  file(READ "${source}" text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    # The public headers include each other by their installed paths, one folder per library.
    string(REGEX REPLACE "^kelo/commands/" "host/commands/" header "${header}")
    string(REGEX REPLACE "^kelo/viewer/" "host/viewer/" header "${header}")
    string(REGEX REPLACE "^kelo/render/" "host/viewer/render/" header "${header}")
    set(target_room "")
    foreach(room IN LISTS rooms)
      string(LENGTH "${room}/" length)
      string(SUBSTRING "${header}" 0 ${length} start)
      if(start STREQUAL "${room}/")
        set(target_room "${room}")
        break()
      endif()
    endforeach()
    if(target_room STREQUAL "")
      string(APPEND refused "\n  ${shown}:${number}: \"${header}\" names no room")
    elseif(NOT target_room STREQUAL ROOM AND NOT target_room IN_LIST ALLOWED)
      string(APPEND refused "\n  ${shown}:${number}: ${ROOM}/ may not include ${target_room}/")
    endif()
  endforeach()
endforeach()
if(NOT refused STREQUAL "")
  message(FATAL_ERROR "includes across the walls:${refused}")
endif()
list(LENGTH sources count)
message(STATUS "${ROOM}/: ${count} files include only their own room and: ${ALLOWED}")
