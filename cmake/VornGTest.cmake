# GoogleTest for the test programs. Debian's prebuilt libgtest is compiled against libstdc++, so a
# build on another standard library (clang with -stdlib=libc++) compiles GoogleTest from Debian's
# source package instead; either way the tests link GTest::gtest, GTest::gmock, GTest::gtest_main.
option(VORN_GTEST_FROM_SOURCE "Build GoogleTest from source instead of using the installed one" OFF)
set(VORN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for VORN_GTEST_FROM_SOURCE")

if(VORN_GTEST_FROM_SOURCE)
  if(NOT EXISTS ${VORN_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "VORN_GTEST_FROM_SOURCE: no GoogleTest sources in ${VORN_GTEST_SOURCE_DIR} "
                        "(Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF)
  set(BUILD_GMOCK ON)
  # SYSTEM: our strict warnings are not GoogleTest's business.
  add_subdirectory(${VORN_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(target IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
