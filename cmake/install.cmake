# Installation of what an integrator uses: the shared library with its
# version, the public header, the desktop tools, the sample tuning document,
# a CMake package (find_package(Qelthalvomide), imported target
# Qelthalvomide::Qelthalvomide) and a pkg-config file. The static core and
# the test and benchmark programs are not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Desktop builds carry the usual chain libQelthalvomide.so -> .so.2 ->
# .so.2.1.0 with SONAME libQelthalvomide.so.2. The camera service loads the
# plain name, so an Android build keeps one unversioned file.
if(NOT ANDROID)
  set_target_properties(Qelthalvomide PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
target_include_directories(Qelthalvomide INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

set(HALVO_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Qelthalvomide)
set(HALVO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qelthalvomide)

install(TARGETS Qelthalvomide EXPORT QelthalvomideTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/halvoramide.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The workbench beside it, for the desktop tools and the Python package: not
# in the CMake or pkg-config packages an integrator links.
if(TARGET halvomide_workbench)
  install(TARGETS halvomide_workbench LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/tuning/sample.xml DESTINATION ${HALVO_DATA_DIR})
# A capture of the library's debug lines (level 5), an input of halvomide-replay.
install(FILES ${PROJECT_SOURCE_DIR}/data/captures/darkening_160x120.log DESTINATION ${HALVO_DATA_DIR})

# The tools find the library next to them: <prefix>/bin/../lib.
file(RELATIVE_PATH HALVO_BIN_TO_LIB
  /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
foreach(tool halvomide-replay halvomide-synth halvomide-tune)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${HALVO_BIN_TO_LIB}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT QelthalvomideTargets NAMESPACE Qelthalvomide::
  DESTINATION ${HALVO_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QelthalvomideConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QelthalvomideConfig.cmake
  INSTALL_DESTINATION ${HALVO_CMAKE_PACKAGE_DIR}
  PATH_VARS HALVO_DATA_DIR)
# Within one major version the interface does not change.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QelthalvomideConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QelthalvomideConfig.cmake
  ${PROJECT_BINARY_DIR}/QelthalvomideConfigVersion.cmake
  DESTINATION ${HALVO_CMAKE_PACKAGE_DIR})

# The pkg-config file names its prefix relative to its own place, so the
# installed tree can be moved (cmake --install --prefix included).
file(RELATIVE_PATH HALVO_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" HALVO_PC_TO_PREFIX "${HALVO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qelthalvomide.pc.in
  ${PROJECT_BINARY_DIR}/qelthalvomide.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qelthalvomide.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
