# Warnings as errors on our own code only; third-party headers come in as SYSTEM.
function(kit_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Werror)
  if(WIN32)
    # The MinGW-w64 GCC 12 reports overlaps inside its own std::string copies at -O3.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# Adds every immediate subfolder of DIR that has a CMakeLists.txt, in name order, so that
# a new tool, test group or benchmark only needs its own folder.
function(kit_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Registers a GoogleTest program with CTest. Each test runs with its own temporary HOME and
# settings so that nothing touches the user's files.
function(kit_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LIBS})
  kit_warnings(${name})
  # gtest_discover_tests cannot carry a list in ENVIRONMENT, so the environment is set by
  # running discovery and every test through "cmake -E env".
  if(WIN32)
    # Windows programs run under wine (the toolchain file names the runner of its architecture),
    # and the tests are listed when ctest runs rather than at build time, so a cross build
    # needs no wine.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env ${ARG_ENV} ${CMAKE_CROSSCOMPILING_EMULATOR})
    set(discovery_mode PRE_TEST)
  else()
    # A cross build's emulator (empty in a native build) comes after the environment.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env "HOME=${CMAKE_BINARY_DIR}/test-home"
      "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/.config" ${ARG_ENV} ${CMAKE_CROSSCOMPILING_EMULATOR})
    set(discovery_mode POST_BUILD)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${discovery_mode} PROPERTIES TIMEOUT 120)
endfunction()

# The path by which a test or a build step starts a built program: the program itself, or in
# a cross build a script beside the tree that starts it under CMAKE_CROSSCOMPILING_EMULATOR,
# so that a child process, a shell or another tool can start it as it is.
#   kit_program_path(<variable> <target>)
function(kit_program_path var target)
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(script ${CMAKE_BINARY_DIR}/emulated/$<TARGET_FILE_NAME:${target}>)
  get_property(done GLOBAL PROPERTY kit_emulated_${target})
  if(NOT done)
    set(emulator)
    foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
      string(APPEND emulator "'${word}' ")
    endforeach()
    file(GENERATE OUTPUT ${script}
      CONTENT "#!/bin/sh\nexec ${emulator}'$<TARGET_FILE:${target}>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set_property(GLOBAL PROPERTY kit_emulated_${target} TRUE)
  endif()
  set(${var} ${script} PARENT_SCOPE)
endfunction()

# Names a cross build's compiler, toolchain file and emulator to a test script that builds or
# runs programs of the target (KIT_CROSS_CC, KIT_CROSS_TOOLCHAIN, KIT_CROSS_EMULATOR); nothing
# in a native build.
#   kit_cross_test_environment(<test>)
function(kit_cross_test_environment test)
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "KIT_CROSS_CC=${CMAKE_C_COMPILER}" "KIT_CROSS_TOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}" "KIT_CROSS_EMULATOR=${emulator}")
endfunction()

# Installs a program into the prefix's bin folder so that it finds the kit's libraries from
# wherever the prefix ends up: its run path is relative to the program's own place.
#   kit_install_tool(<target> [COMPONENT <component>])
function(kit_install_tool target)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  file(RELATIVE_PATH to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
  if(ARG_COMPONENT)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${ARG_COMPONENT})
  else()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# A reader benchmark: it loads libidreader at run time and starts the reader simulator, both
# built first and named to it in IDREADER_LIBRARY_PATH and SAM_SIM_PATH; bench/common has
# what the reader benchmarks share.
#   kit_add_reader_bench(<name> <source>...)
function(kit_add_reader_bench name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common ${PROJECT_SOURCE_DIR}/idreader/include)
  kit_program_path(sam_sim sam-sim)
  target_compile_definitions(${name} PRIVATE
    IDREADER_LIBRARY_PATH="$<TARGET_FILE:idreader>" SAM_SIM_PATH="${sam_sim}")
  add_dependencies(${name} idreader sam-sim)
  kit_warnings(${name})
endfunction()

# The common recipe of a kit library, after add_library(<target> SHARED ...): the project's
# version (SOVERSION its major number), the public header folder include/ beside the caller,
# the DLL and import-library names on Windows (<target>.dll, <target>.lib), and on Linux only
# what the version script (default exports.map beside the caller) names leaves the library:
# the static cores, kit_base and the C++ runtime stay inside.
#   kit_library_properties(<target> [EXPORT_MAP <file>])
function(kit_library_properties target)
  cmake_parse_arguments(ARG "" "EXPORT_MAP" "" ${ARGN})
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  else()
    set(map ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
    if(ARG_EXPORT_MAP)
      set(map ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPORT_MAP})
    endif()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
  endif()
  kit_warnings(${target})
endfunction()

# Installs a kit library for callers: the library with its version links, its public header,
# the CMake package <target>::<target> (from <target>Config.cmake.in beside the caller) and
# <target>.pc (from <target>.pc.in). The .pc file finds its prefix from its own place
# (@PC_TO_PREFIX@), so an install to another prefix works too. The version is the target's
# (@PROJECT_VERSION@ in the .pc file).
#   kit_install_library(<target> HEADER <header> [COMPONENT <component>])
function(kit_install_library target)
  cmake_parse_arguments(ARG "" "HEADER;COMPONENT" "" ${ARGN})
  include(CMakePackageConfigHelpers)
  set(component)
  if(ARG_COMPONENT)
    set(component COMPONENT ${ARG_COMPONENT})
  endif()
  get_target_property(version ${target} VERSION)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ${component}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${component}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} ${component})
  install(FILES ${ARG_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${component})
  install(EXPORT ${target}Targets NAMESPACE ${target}:: DESTINATION ${cmake_dir} ${component})
  configure_package_config_file(${target}Config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${version} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    DESTINATION ${cmake_dir} ${component})
  file(RELATIVE_PATH PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" PC_TO_PREFIX "${PC_TO_PREFIX}")
  configure_file(${target}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${component})
endfunction()

# A test that cannot be built for want of a tool or package: left out with a note, or, with
# KIT_REQUIRE_TEST_DEPS (as CI configures), a configure error.
#   kit_missing_test_dependency(<what is missing> <what is left out>)
function(kit_missing_test_dependency missing left_out)
  if(KIT_REQUIRE_TEST_DEPS)
    message(FATAL_ERROR "${missing} not found: ${left_out} cannot be built (KIT_REQUIRE_TEST_DEPS is on; scripts/deps installs it)")
  endif()
  message(STATUS "${missing} not found: ${left_out} is left out")
endfunction()
