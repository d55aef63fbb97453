# trv_glob_library(NAME [QT] [LIBS ...])
# A library made of every .cpp/.h in the calling folder, so that adding a unit needs no edit here.
function(trv_glob_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# trv_add_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [GUI] [SERIAL] [TIMEOUT s])
# The tests of the given sources; each test case becomes its own CTest test so that CTest can run
# them in parallel, with this call's TIMEOUT, SERIAL and LABELS. Every test runs with its config,
# data, runtime and temp folders in a private temporary folder (see tests/support/TestMain.cpp).
#
# NAME is an object library: compile settings, link libraries and dependencies given to it after
# this call apply as to a program of its own. The calls of one folder share one test program per
# kind (tests_<folder>, and tests_<folder>_gui for GUI tests), since linking a test program with
# the sanitizers and Qt costs far more than compiling a test; sources that set their own
# sanitizer options, and NAMEs given their own RUNTIME_OUTPUT_DIRECTORY, get a program of their
# own (tests_<NAME>). A global test environment set up by one source file runs only when a test
# of that file does (tests/support/SourceEnvironment.h), and CTest runs each test in a process
# of its own, so a test sees the same process it had in a program of its own.
function(trv_add_gtest name)
  cmake_parse_arguments(ARG "GUI;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC trv_testsupport ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/SourceEnvironment.h)
  # The code under test keeps the build's optimisation; the tests themselves are compiled without
  # any, which halves their compile time (most of the suite's build) and changes nothing they check.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The test program prints its threads' stacks shortly before CTest would end it.
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT TRV_TEST_TIMEOUT=${ARG_TIMEOUT})
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  set(files "")
  set(ownOptions FALSE)
  foreach(src IN LISTS ARG_SOURCES)
    if(src MATCHES "\\.cpp$")
      get_filename_component(base ${src} NAME)
      list(APPEND files ${base})
      get_filename_component(path ${src} ABSOLUTE)
      file(STRINGS ${path} options REGEX "__asan_default_options")
      if(options)
        set(ownOptions TRUE)
      endif()
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES TRV_TEST_GUI "${ARG_GUI}" TRV_TEST_OWN_OPTIONS ${ownOptions}
    TRV_TEST_FILES "${files}" TRV_TEST_PROPERTIES "${props}")
  get_property(members DIRECTORY PROPERTY TRV_TEST_MEMBERS)
  if(NOT members)
    cmake_language(DEFER CALL _trv_link_test_programs)
  endif()
  set_property(DIRECTORY APPEND PROPERTY TRV_TEST_MEMBERS ${name})
endfunction()

# At the end of a folder's CMakeLists: one program per kind of its trv_add_gtest calls.
function(_trv_link_test_programs)
  get_property(members DIRECTORY PROPERTY TRV_TEST_MEMBERS)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  foreach(m IN LISTS members)
    get_target_property(gui ${m} TRV_TEST_GUI)
    get_target_property(ownOptions ${m} TRV_TEST_OWN_OPTIONS)
    get_target_property(outDir ${m} RUNTIME_OUTPUT_DIRECTORY)
    if(ownOptions OR outDir)
      set(program tests_${m})
    elseif(gui)
      set(program tests_${folder}_gui)
    else()
      set(program tests_${folder})
    endif()
    if(NOT TARGET ${program})
      add_executable(${program})
      # Its objects come from the object libraries, which run moc themselves.
      set_target_properties(${program} PROPERTIES AUTOMOC OFF)
      if(gui AND NOT ownOptions)
        # Qt and the font stack keep caches for the process lifetime; they are not our leaks.
        target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/NoLeakCheck.cpp)
      endif()
      if(outDir)
        set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${outDir})
      endif()
    endif()
    target_link_libraries(${program} PRIVATE ${m})
    get_target_property(files ${m} TRV_TEST_FILES)
    get_target_property(props ${m} TRV_TEST_PROPERTIES)
    string(REPLACE ";" "," files "${files}")
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 TEST_FILTER "@sources:${files}" PROPERTIES ${props})
  endforeach()
endfunction()
