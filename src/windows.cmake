# kavomad2.dll: the three functions exported by their undecorated names
# through kavomad2.def, with the standard calling convention; nothing else is
# exported and the runtime libraries are linked in statically, so the DLL
# imports system DLLs only.  The static library gets its own copy of the
# exported functions, compiled without dllexport.
foreach(lib kavomad2 kavomad2_static)
  target_sources(${lib} PRIVATE api/exports.cpp)
  target_include_directories(${lib} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${lib} PRIVATE $<BUILD_INTERFACE:kavomad2_warnings>)
endforeach()
target_compile_definitions(kavomad2 PRIVATE KAVOMAD2_BUILDING_DLL)
target_compile_definitions(kavomad2_static PUBLIC KAVOMAD2_STATIC)
target_sources(kavomad2 PRIVATE api/dllmain.cpp api/kavomad2.def)
set_target_properties(kavomad2 PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_link_options(kavomad2 PRIVATE -Wl,--kill-at -static-libgcc -static-libstdc++ -static $<$<NOT:$<CONFIG:Debug>>:-s>)
# ld's own import library would name the decorated symbols; the one made from
# the same .def by dlltool --kill-at binds the decorated names that callers of
# the header use to the undecorated exports.
find_program(KAVOMAD2_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool REQUIRED)
add_custom_command(TARGET kavomad2 POST_BUILD
  COMMAND ${KAVOMAD2_DLLTOOL} --kill-at --input-def ${CMAKE_CURRENT_SOURCE_DIR}/api/kavomad2.def
          --dllname kavomad2.dll --output-lib $<TARGET_LINKER_FILE:kavomad2>
  VERBATIM)

# kavomad2x.dll: the extended decoder beside kavomad2.dll, its kavomad2x_*
# functions (C calling convention) exported through kavomad2x.def; runtime
# libraries linked in statically as for kavomad2.dll.
target_compile_definitions(kavomad2x PRIVATE KAVOMAD2X_BUILDING_DLL)
target_sources(kavomad2x PRIVATE api/dllmain.cpp api/kavomad2x.def)
set_target_properties(kavomad2x PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_link_options(kavomad2x PRIVATE -static-libgcc -static-libstdc++ -static $<$<NOT:$<CONFIG:Debug>>:-s>)
