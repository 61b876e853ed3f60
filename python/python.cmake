# The Python package (python/): the option KAVOMAD2_BUILD_PYTHON, on by default
# when the interpreter has pybind11 and numpy, and the module's build.
#
# The interpreter is Python3_EXECUTABLE when given, else Debian's
# /usr/bin/python3 when it exists (a python3 earlier on PATH, such as a pyenv
# one, usually lacks Debian's python3-pybind11 and python3-numpy), else the
# python3 on PATH.
if(NOT Python3_EXECUTABLE)
  if(EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
  else()
    find_program(Python3_EXECUTABLE python3)
  endif()
endif()
set(KAVOMAD2_PYTHON_FOUND OFF)
# (not under the sanitizers: their runtime would have to be loaded before the interpreter)
if(Python3_EXECUTABLE AND PROJECT_IS_TOP_LEVEL AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32 AND NOT KAVOMAD2_SANITIZE)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy, pybind11; print(pybind11.get_cmake_dir(), end='')"
                  RESULT_VARIABLE kavomad2_py_result OUTPUT_VARIABLE kavomad2_pybind11_dir ERROR_QUIET)
  if(kavomad2_py_result EQUAL 0 AND TARGET kavomad2_container)
    set(KAVOMAD2_PYTHON_FOUND ON)
  endif()
endif()
option(KAVOMAD2_BUILD_PYTHON "Build the Python package's extension module (python/) and its tests"
       ${KAVOMAD2_PYTHON_FOUND})
if(KAVOMAD2_BUILD_PYTHON)
  if(NOT kavomad2_pybind11_dir)
    message(FATAL_ERROR "KAVOMAD2_BUILD_PYTHON: ${Python3_EXECUTABLE} has no pybind11 or numpy "
                        "(Debian: python3-pybind11 python3-numpy python3-dev)")
  endif()
  if(NOT TARGET kavomad2_container)
    message(FATAL_ERROR "KAVOMAD2_BUILD_PYTHON needs KAVOMAD2_BUILD_TOOLS (the container parsing)")
  endif()
  set(pybind11_DIR ${kavomad2_pybind11_dir})
  add_subdirectory(python)
elseif(PROJECT_IS_TOP_LEVEL)
  message(STATUS "Python package: off (needs the tools and ${Python3_EXECUTABLE} with pybind11 and numpy: "
                 "python3-pybind11 python3-numpy python3-dev)")
endif()
