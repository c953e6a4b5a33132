# The package other projects build against: an export set of the installed libraries
# (kelo_install_library puts each there), a package configuration with its version file and its
# components, a pkg-config file per library, and the licence. Install components: `runtime`
# (the libraries and the module, what a program that uses them needs), `development` (headers,
# CMake package, pkg-config files, name links), `viewscript` (the program, its rendering part and
# the example scripts) and `python` (the package python3 imports, viewscript/python); e.g.
#   cmake --install build --component runtime --prefix /opt/kelo
include(CMakePackageConfigHelpers)

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/KeloViewScript"
        COMPONENT runtime)

set(KELO_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/KeloViewScript")
# The name the module's entry point and marker are made from, as viewscript knows it
# (viewscript/run/ModuleLocation.h); CI's outside build loads the installed module with this one.
set(KELO_MODULE_NAME "ViewScriptStrongCommands")
# The components find_package(KeloViewScript COMPONENTS ...) knows, each with its target.
set(KELO_PACKAGE_COMPONENTS "CommandsInfra=Vek::CommandsInfra" "Core=Kelo::Core"
                            "Module=Kelo::ViewScriptStrongCommands" "Render=Kelo::Render")

install(EXPORT KeloViewScriptTargets DESTINATION "${KELO_PACKAGE_DIR}"
        FILE KeloViewScriptTargets.cmake COMPONENT development)
list(JOIN KELO_PACKAGE_COMPONENTS " " KELO_PACKAGE_COMPONENTS)
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/KeloViewScriptConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/KeloViewScriptConfig.cmake"
  INSTALL_DESTINATION "${KELO_PACKAGE_DIR}")
# 0.x: a minor version may change the interface, so only the same minor version is compatible.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/KeloViewScriptConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/KeloViewScriptConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/KeloViewScriptConfigVersion.cmake"
        DESTINATION "${KELO_PACKAGE_DIR}" COMPONENT development)

# pkg-config: the files name the prefix they are installed to (known only at install time, from
# --prefix or CMAKE_INSTALL_PREFIX), so that every path they give is plain. A tree moved after
# its install is read with `pkg-config --define-prefix`, which takes the prefix from where the
# file is. A Debug build's files carry the libraries' postfix (KeloCore-d.pc links -lKeloCore-d).
set(KELO_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# kelo_pkg_config(<name> <description> [REQUIRES ...] [LIBRARY <library>] [VARIABLES ...])
function(kelo_pkg_config name description)
  cmake_parse_arguments(ARG "" "LIBRARY" "REQUIRES;VARIABLES" ${ARGN})
  set(KELO_PC_NAME "${name}")
  set(KELO_PC_DESCRIPTION "${description}")
  list(TRANSFORM ARG_REQUIRES APPEND "${KELO_LIBRARY_POSTFIX}")
  list(JOIN ARG_REQUIRES ", " KELO_PC_REQUIRES)
  set(KELO_PC_LIBS "")
  if(ARG_LIBRARY)
    set(KELO_PC_LIBS "-L\${libdir} -l${ARG_LIBRARY}${KELO_LIBRARY_POSTFIX}")
  endif()
  list(JOIN ARG_VARIABLES "\n" KELO_PC_VARIABLES)
  # Left for the install step to fill in.
  set(KELO_PC_INSTALL_PREFIX "@KELO_PC_INSTALL_PREFIX@")
  set(staged "${PROJECT_BINARY_DIR}/package/${name}${KELO_LIBRARY_POSTFIX}.pc.in")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/kelo.pc.in" "${staged}" @ONLY)
  install(CODE "
    get_filename_component(KELO_PC_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(pc \"\$ENV{DESTDIR}\${KELO_PC_INSTALL_PREFIX}/${KELO_PC_DIR}/${name}${KELO_LIBRARY_POSTFIX}.pc\")
    message(STATUS \"Installing: \${pc}\")
    configure_file(\"${staged}\" \"\${pc}\" @ONLY)"
    COMPONENT development)
endfunction()

kelo_pkg_config(VekCommandsInfra "The command host: loads command modules and runs their commands"
                LIBRARY VekCommandsInfra)
kelo_pkg_config(KeloCore "The headless viewer core that view commands drive" LIBRARY KeloCore)
if(TARGET KeloRender)
  kelo_pkg_config(KeloRender "Pictures of the headless view: scene files, off-screen rendering, PNG"
                  REQUIRES KeloCore LIBRARY KeloRender)
endif()
# The module is opened by path, never linked: its file and name are variables. Hosts that open
# it link the command host (Requires); the module itself brings the viewer core when opened.
kelo_pkg_config(KeloViewScriptStrongCommands "The view-command module, for hosts to load"
                REQUIRES VekCommandsInfra
                VARIABLES "module=\${libdir}/libKeloViewScriptStrongCommands${KELO_LIBRARY_POSTFIX}.so"
                          "modulename=${KELO_MODULE_NAME}")
