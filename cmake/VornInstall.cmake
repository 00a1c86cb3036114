include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vorn_support vorn_exchange vorn_codegen vorn_place vorn_sim
  EXPORT vornTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(DIRECTORY
  ${PROJECT_SOURCE_DIR}/support/include/
  ${PROJECT_SOURCE_DIR}/exchange/include/
  ${PROJECT_SOURCE_DIR}/codegen/include/
  ${PROJECT_SOURCE_DIR}/sim/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/vorn/version.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorn)

set(VORN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorn)

install(EXPORT vornTargets
  NAMESPACE vorn::
  FILE vornTargets.cmake
  DESTINATION ${VORN_CMAKE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/vornConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vornConfig.cmake
  INSTALL_DESTINATION ${VORN_CMAKE_DIR})

write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/vornConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)

install(FILES
  ${PROJECT_BINARY_DIR}/vornConfig.cmake
  ${PROJECT_BINARY_DIR}/vornConfigVersion.cmake
  DESTINATION ${VORN_CMAKE_DIR})

# vorn.pc finds the prefix from where it lies itself (${pcfiledir}), so that an install made with
# `cmake --install --prefix`, or moved afterwards, still names its own headers and libraries.
# Only an absolute library directory pins it to a place.
set(VORN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${VORN_PC_DIR}")
  set(VORN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH VORN_PC_UP "/${VORN_PC_DIR}" "/")
  string(REGEX REPLACE "/$" "" VORN_PC_UP "${VORN_PC_UP}")
  set(VORN_PC_PREFIX "\${pcfiledir}/${VORN_PC_UP}")
endif()
foreach(kind IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(VORN_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(VORN_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorn.pc.in ${PROJECT_BINARY_DIR}/vorn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorn.pc DESTINATION ${VORN_PC_DIR})
