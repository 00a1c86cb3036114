# Strict warnings for the project's own targets. They are errors only where VORN_WARNINGS_AS_ERRORS
# is on (the presets and CI): a user's plain build, or a parent project's, is never stopped by a
# warning a newer or older compiler brings.
function(vorn_set_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
    # g++ 12 at -O2 reports moves of a std::variant held in a std::expected as "may be used
    # uninitialized" (a false positive of that release); the definite -Wuninitialized stays on.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
      # At -O3 the same release reports `"text" + std::string` (libstdc++'s own string code) as an
      # overlapping memcpy (-Wrestrict); also a false positive, fixed in g++ 13.
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(VORN_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# A library target of this project: C++23 for itself and for everything that links it.
function(vorn_library target alias)
  target_compile_features(${target} PUBLIC cxx_std_23)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    EXPORT_NAME ${alias})
  vorn_set_warnings(${target})
endfunction()
