# Runs MemoryHog through the test launcher with a small bound and asks for more than it: the run
# must end unsuccessfully before the program reports that it took it all.
#   cmake -DLAUNCHER=<launcher;MiB;kind> -DHOG=<MemoryHog> -P ExpectBounded.cmake
cmake_minimum_required(VERSION 3.25)
list(POP_FRONT LAUNCHER script)
list(POP_FRONT LAUNCHER ignored_bound)
set(bound 256)
set(asked 1024)
execute_process(COMMAND ${script} ${bound} ${LAUNCHER} ${HOG} ${asked}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(result EQUAL 0 OR output MATCHES "took ${asked} MiB")
  message(FATAL_ERROR "a process bounded to ${bound} MiB took ${asked} MiB:\n${output}${errors}")
endif()
string(REGEX MATCH "[^\n]*(refused|limit|killed)[^\n]*" reason "${output}${errors}")
message(STATUS
        "bounded to ${bound} MiB, the program asking for ${asked} MiB ended (${result}): ${reason}")
