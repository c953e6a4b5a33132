# The package other C++ projects build against: an export set of the installed libraries
# (kelo_install_library puts each there), a package configuration with its version file that
# also names the installed module, and a pkg-config file per library. Every path in them is
# relative to where they are installed, so the installed tree works wherever it is moved.
include(CMakePackageConfigHelpers)

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/KeloViewScript")

set(KELO_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/KeloViewScript")
# The name the module's entry point and marker are made from, as viewscript knows it
# (viewscript/run/ModuleLocation.h); CI's outside build loads the installed module with this one.
set(KELO_MODULE_NAME "ViewScriptStrongCommands")
# The module's file name, needed before generation: kelo_add_module gives it this form.
set(KELO_INSTALL_MODULE "${CMAKE_INSTALL_LIBDIR}/libKeloViewScriptStrongCommands.so")

install(EXPORT KeloViewScriptTargets DESTINATION "${KELO_PACKAGE_DIR}"
        FILE KeloViewScriptTargets.cmake)
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/KeloViewScriptConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/KeloViewScriptConfig.cmake"
  INSTALL_DESTINATION "${KELO_PACKAGE_DIR}"
  PATH_VARS KELO_INSTALL_MODULE)
# 0.x: a minor version may change the interface, so only the same minor version is compatible.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/KeloViewScriptConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/KeloViewScriptConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/KeloViewScriptConfigVersion.cmake"
        DESTINATION "${KELO_PACKAGE_DIR}")

# pkg-config: prefix is found from the .pc file's own folder.
set(KELO_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH KELO_PC_PREFIX "/prefix/${KELO_PC_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" KELO_PC_PREFIX "${KELO_PC_PREFIX}")

# kelo_pkg_config(<name> <description> [REQUIRES ...] [LIBS ...] [VARIABLES ...])
function(kelo_pkg_config name description)
  cmake_parse_arguments(ARG "" "" "REQUIRES;LIBS;VARIABLES" ${ARGN})
  set(KELO_PC_NAME "${name}")
  set(KELO_PC_DESCRIPTION "${description}")
  list(JOIN ARG_REQUIRES ", " KELO_PC_REQUIRES)
  list(JOIN ARG_LIBS " " KELO_PC_LIBS)
  list(JOIN ARG_VARIABLES "\n" KELO_PC_VARIABLES)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/kelo.pc.in" "${PROJECT_BINARY_DIR}/package/${name}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/package/${name}.pc" DESTINATION "${KELO_PC_DIR}")
endfunction()

kelo_pkg_config(VekCommandsInfra "The command host: loads command modules and runs their commands"
                LIBS "-L\${libdir}" -lVekCommandsInfra)
kelo_pkg_config(KeloCore "The headless viewer core that view commands drive"
                LIBS "-L\${libdir}" -lKeloCore)
if(TARGET KeloRender)
  kelo_pkg_config(KeloRender "Pictures of the headless view: scene files, off-screen rendering, PNG"
                  REQUIRES KeloCore LIBS "-L\${libdir}" -lKeloRender)
endif()
# The module is opened by path, never linked: its file and name are variables.
kelo_pkg_config(KeloViewScriptStrongCommands "The view-command module, for hosts to load"
                REQUIRES VekCommandsInfra
                VARIABLES "module=\${libdir}/libKeloViewScriptStrongCommands.so"
                          "modulename=${KELO_MODULE_NAME}")
