# Finds what the Python bindings need: Debian's interpreter (the first python3 on PATH may be
# another one, without pybind11 or pytest) with its development files, and pybind11. Sets
# VORN_PYTHON_FOUND.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the bindings are built for")
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
set(VORN_PYTHON_FOUND OFF)
if(Python3_FOUND)
  # pybind11 then uses the interpreter found above.
  set(PYBIND11_FINDPYTHON ON)
  find_package(pybind11 CONFIG QUIET)
  if(pybind11_FOUND)
    set(VORN_PYTHON_FOUND ON)
  endif()
endif()
