# Compiles a file holding one #include with the exact compile command of a real source of a room
# (from compile_commands.json), and checks that the include is refused or allowed as the walls
# say. A refusal counts only when the compiler names the missing header, so that a probe that
# fails for another reason does not pass as a wall.
#
#   cmake -DCOMMANDS=<compile_commands.json> -DSOURCE=<a source of the room> -DHEADER=<include>
#         -DEXPECT=<refused|allowed> -P CompileProbe.cmake
# The probe file goes into a folder of its own (mktemp), so that runs of the same build at once
# never read each other's half-written probe.
cmake_minimum_required(VERSION 3.25)
foreach(variable COMMANDS SOURCE HEADER EXPECT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CompileProbe: ${variable} is not set")
  endif()
endforeach()

file(READ "${COMMANDS}" database)
string(JSON count LENGTH "${database}")
set(command "")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON file GET "${database}" ${index} file)
  if(file STREQUAL SOURCE)
    string(JSON command GET "${database}" ${index} command)
    string(JSON directory GET "${database}" ${index} directory)
    break()
  endif()
endforeach()
if(command STREQUAL "")
  message(FATAL_ERROR "CompileProbe: ${SOURCE} is not in ${COMMANDS}")
endif()

set(scratch_parent "$ENV{TMPDIR}")
if(scratch_parent STREQUAL "")
  set(scratch_parent /tmp)
endif()
execute_process(COMMAND mktemp -d "${scratch_parent}/kelo-wall-probe-XXXXXX"
                RESULT_VARIABLE made OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "CompileProbe: cannot make a scratch folder under ${scratch_parent}")
endif()
get_filename_component(probe_name "${SOURCE}" NAME_WE)
set(PROBE "${scratch}/${probe_name}Probe.cpp")
file(WRITE "${PROBE}" "#include \"${HEADER}\"\n")

# The room's command with the probe in place of the source, checked for syntax only, and without
# writing the object or dependency files of the real build.
separate_arguments(arguments UNIX_COMMAND "${command}")
set(probe_command "")
set(skip_next FALSE)
foreach(argument IN LISTS arguments)
  if(skip_next)
    set(skip_next FALSE)
  elseif(argument MATCHES "^-(o|c|MF|MT|MQ)$")
    set(skip_next TRUE)
  elseif(NOT argument MATCHES "^-(MD|MMD)$")
    list(APPEND probe_command "${argument}")
  endif()
endforeach()
list(APPEND probe_command -fsyntax-only "${PROBE}")

execute_process(COMMAND ${probe_command} WORKING_DIRECTORY "${directory}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${scratch}")
file(RELATIVE_PATH room_source "${CMAKE_CURRENT_LIST_DIR}/../.." "${SOURCE}")
if(EXPECT STREQUAL "allowed")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" should be reachable with the flags of ${room_source}:\n${output}")
  endif()
  message(STATUS "\"${HEADER}\" is reachable from ${room_source}, as it should be")
elseif(EXPECT STREQUAL "refused")
  if(result EQUAL 0)
    message(FATAL_ERROR "wall broken: \"${HEADER}\" compiles with the flags of ${room_source}")
  endif()
  string(FIND "${output}" "${HEADER}" named)
  if(named EQUAL -1 OR NOT output MATCHES "No such file or directory|file not found")
    message(FATAL_ERROR "the probe failed, but not for want of \"${HEADER}\":\n${output}")
  endif()
  message(STATUS "\"${HEADER}\" is out of reach from ${room_source}, as it should be")
else()
  message(FATAL_ERROR "CompileProbe: EXPECT is '${EXPECT}', not 'refused' or 'allowed'")
endif()
