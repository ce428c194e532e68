# cmake --install: the public headers, the shared and the static library, the
# kelodv tool, a CMake package (find_package(KeloDV) with the imported targets
# KeloDV::kelodv, shared, and KeloDV::kelodv_static) and a pkg-config file.
# The component installs itself (src/component).
include(CMakePackageConfigHelpers)

set(KELODV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KeloDV CACHE STRING
  "Where the CMake package files are installed, relative to the prefix")

file(GLOB KELODV_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/kelodv/*.h)
install(FILES ${KELODV_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelodv)

set(KELODV_LIBRARY_TARGETS kelodv)
if(TARGET kelodv_shared)
  list(APPEND KELODV_LIBRARY_TARGETS kelodv_shared)
endif()
install(TARGETS ${KELODV_LIBRARY_TARGETS} EXPORT KeloDVTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KeloDVTargets NAMESPACE KeloDV:: DESTINATION ${KELODV_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KeloDVConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KeloDVConfig.cmake
  INSTALL_DESTINATION ${KELODV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KeloDVConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KeloDVConfig.cmake
  ${PROJECT_BINARY_DIR}/KeloDVConfigVersion.cmake DESTINATION ${KELODV_INSTALL_CMAKEDIR})

# The .pc file finds the prefix from its own place, so that the installed
# tree can be moved; absolute install directories are kept as they are.
file(RELATIVE_PATH KELODV_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
set(KELODV_PC_PREFIX "\${pcfiledir}/${KELODV_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KELODV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(KELODV_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(KELODV_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelodv.pc.in ${PROJECT_BINARY_DIR}/kelodv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelodv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET kelodv_cli)
  install(TARGETS kelodv_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
