# cmake --install: the shared and static library, the headers (with the
# generated kavomad2_version.h), the tool and its manual page, a CMake package
# (find_package(kavomad2) -> kavomad2::kavomad2) and kavomad2.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# (the headers: the libraries' HEADERS file set, see src/CMakeLists.txt)
install(TARGETS kavomad2 kavomad2_static kavomad2x kavomad2x_static EXPORT kavomad2Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Windows: the import libraries (lib*.dll.a, above) and the .def files, from
# which MSVC's lib.exe makes a .lib for each DLL (README, Windows).
if(WIN32)
  install(FILES ${KAVOMAD2_DEF_FILE} ${PROJECT_SOURCE_DIR}/src/api/kavomad2x.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET kavomad2_cli)
  install(TARGETS kavomad2_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # (written from the option tables by scripts/make-man.sh)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/kavomad2.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(kavomad2_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kavomad2)
install(EXPORT kavomad2Targets NAMESPACE kavomad2:: DESTINATION ${kavomad2_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kavomad2Config.cmake.in
  ${PROJECT_BINARY_DIR}/kavomad2Config.cmake INSTALL_DESTINATION ${kavomad2_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kavomad2ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kavomad2Config.cmake ${PROJECT_BINARY_DIR}/kavomad2ConfigVersion.cmake
  DESTINATION ${kavomad2_cmake_dir})

# The .pc files find their prefix from their own folder (<libdir>/pkgconfig,
# two or three levels down: lib/x86_64-linux-gnu on Debian), so that a copied
# or staged prefix works as installed.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KAVOMAD2_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH kavomad2_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/+$" "" kavomad2_pc_up "${kavomad2_pc_up}")
  set(KAVOMAD2_PC_PREFIX "\${pcfiledir}/${kavomad2_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kavomad2.pc.in ${PROJECT_BINARY_DIR}/kavomad2.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kavomad2.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kavomad2x.pc.in ${PROJECT_BINARY_DIR}/kavomad2x.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kavomad2x.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
