# kavomad2.dll: the three functions exported by their undecorated names
# through kavomad2.def, with the standard calling convention; nothing else is
# exported and the runtime libraries are linked in statically, so the DLL
# imports system DLLs only.  The static library gets its own copy of the
# exported functions, compiled without dllexport.  The DLL keeps its symbol
# table (not exported), so that objdump -d names the kernel of every
# instruction.
foreach(lib kavomad2 kavomad2_static)
  target_sources(${lib} PRIVATE api/exports.cpp)
  target_include_directories(${lib} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${lib} PRIVATE $<BUILD_INTERFACE:kavomad2_warnings>)
endforeach()
target_compile_definitions(kavomad2 PRIVATE KAVOMAD2_BUILDING_DLL)
target_compile_definitions(kavomad2_static PUBLIC KAVOMAD2_STATIC)
set_target_properties(kavomad2 PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_link_options(kavomad2 PRIVATE -static-libgcc -static-libstdc++ -static $<$<NOT:$<CONFIG:Debug>>:-Wl,--strip-debug>)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_sources(kavomad2 PRIVATE api/dllmain.cpp api/kavomad2.def)
  target_link_options(kavomad2 PRIVATE -Wl,--kill-at)
  # ld's own import library would name the decorated symbols; the one made from
  # the same .def by dlltool --kill-at binds the decorated names that callers of
  # the header use to the undecorated exports.
  find_program(KAVOMAD2_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
  add_custom_command(TARGET kavomad2 POST_BUILD
    COMMAND ${KAVOMAD2_DLLTOOL} --kill-at --input-def ${CMAKE_CURRENT_SOURCE_DIR}/api/kavomad2.def
            --dllname kavomad2.dll --output-lib $<TARGET_LINKER_FILE:kavomad2>
    VERBATIM)
  set(KAVOMAD2_DEF_FILE ${CMAKE_CURRENT_SOURCE_DIR}/api/kavomad2.def)
else()
  # 64-bit Windows has one calling convention and no name decoration: the same
  # exports without the @n suffixes, and ld's own import library.
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/api/kavomad2.def kavomad2_def)
  string(REGEX REPLACE "@[0-9]+" "" kavomad2_def "${kavomad2_def}")
  string(REGEX REPLACE "^(;[^\n]*\n)+" "; Exports of kavomad2.dll (64-bit): the three functions.\n" kavomad2_def
         "${kavomad2_def}")
  set(KAVOMAD2_DEF_FILE ${CMAKE_CURRENT_BINARY_DIR}/kavomad2.def)
  file(CONFIGURE OUTPUT ${KAVOMAD2_DEF_FILE} CONTENT "${kavomad2_def}" @ONLY)
  target_sources(kavomad2 PRIVATE api/dllmain.cpp ${KAVOMAD2_DEF_FILE})
endif()
set(KAVOMAD2_DEF_FILE ${KAVOMAD2_DEF_FILE} PARENT_SCOPE)

# kavomad2x.dll: the extended decoder beside kavomad2.dll, its kavomad2x_*
# functions (C calling convention) exported through kavomad2x.def; runtime
# libraries linked in statically as for kavomad2.dll, the symbol table kept
# (tests/windows/check_dll_x.sh names the kernel of every instruction).
target_compile_definitions(kavomad2x PRIVATE KAVOMAD2X_BUILDING_DLL)
target_sources(kavomad2x PRIVATE api/dllmain.cpp api/kavomad2x.def)
set_target_properties(kavomad2x PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_link_options(kavomad2x PRIVATE -static-libgcc -static-libstdc++ -static $<$<NOT:$<CONFIG:Debug>>:-Wl,--strip-debug>)
