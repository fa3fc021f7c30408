# The app library "data\app.dll": every source of app/ and the hosting interface's
# implementation, against the Windows builds in TOVRIN_WIN_DEPS (Qt, libharu, qpdf) and the headers of
# QCoro and nlohmann json installed for Linux (templates only; no compiled QCoro is needed).
set(CMAKE_AUTOMOC ON)
list(APPEND CMAKE_PREFIX_PATH ${TOVRIN_WIN_DEPS}/qt)
list(APPEND CMAKE_FIND_ROOT_PATH ${TOVRIN_WIN_DEPS}/qt ${TOVRIN_WIN_DEPS}/libharu)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Concurrent)

# Header-only libraries of the Linux machine, seen through a folder of their own so that no
# other Linux header is on the Windows include path.
set(TOVRIN_WIN_HEADERS ${CMAKE_BINARY_DIR}/linux-headers)
file(MAKE_DIRECTORY ${TOVRIN_WIN_HEADERS})
foreach(link nlohmann:/usr/include/nlohmann QCoro:/usr/include/qcoro6/QCoro qcoro:/usr/include/qcoro6/qcoro)
  string(REPLACE ":" ";" parts ${link})
  list(GET parts 0 name)
  list(GET parts 1 target)
  file(CREATE_LINK ${target} ${TOVRIN_WIN_HEADERS}/${name} SYMBOLIC)
endforeach()

# The app's code once, for the library and for the test programs built for Windows; the engine
# process's own code apart, in data\tovrin_engine.exe.
file(GLOB_RECURSE APP_SOURCES CONFIGURE_DEPENDS ${TOVRIN_TOP}/app/*.cpp ${TOVRIN_TOP}/app/*.h)
include(${TOVRIN_TOP}/app/services/engine/engine_process.cmake)
list(REMOVE_ITEM APP_SOURCES ${TOVRIN_ENGINE_WORKER_SOURCES} ${TOVRIN_ENGINE_MAIN})
add_library(engine_worker STATIC ${TOVRIN_ENGINE_WORKER_SOURCES})
# qpdf is the engine process's alone; the tests read written files with it too.
target_include_directories(engine_worker PUBLIC ${TOVRIN_TOP}/app ${TOVRIN_WIN_DEPS}/qpdf/include)
target_include_directories(engine_worker SYSTEM PUBLIC ${TOVRIN_WIN_HEADERS} ${TOVRIN_WIN_HEADERS}/qcoro
  $<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(engine_worker PUBLIC -fcoroutines)
target_compile_definitions(engine_worker PUBLIC QT_NO_KEYWORDS)
target_link_libraries(engine_worker PUBLIC Qt6::Core
  ${TOVRIN_WIN_DEPS}/qpdf/lib/libqpdf.a ${TOVRIN_WIN_DEPS}/qpdf/lib/libjpeg.a -l:libz.a)
add_executable(tovrin_engine ${TOVRIN_ENGINE_MAIN} ${TOVRIN_ENGINE_SHARED_SOURCES})
target_link_libraries(tovrin_engine PRIVATE engine_worker -l:libz.a)
target_link_options(tovrin_engine PRIVATE $<$<CONFIG:Release>:-s>)
# A windowed program: a console one is given a console host process at every start.
set_target_properties(tovrin_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOVRIN_BIN_DIR}/data WIN32_EXECUTABLE ON)

add_library(app_code OBJECT ${APP_SOURCES})
target_include_directories(app_code PUBLIC ${TOVRIN_TOP}/app ${CMAKE_CURRENT_SOURCE_DIR} ${TOVRIN_HOST}
  ${TOVRIN_WIN_DEPS}/libharu/include)
target_include_directories(app_code SYSTEM PUBLIC ${TOVRIN_WIN_HEADERS} ${TOVRIN_WIN_HEADERS}/qcoro)
target_compile_options(app_code PUBLIC -fcoroutines)
target_compile_definitions(app_code PUBLIC QT_NO_KEYWORDS)
find_library(TOVRIN_HPDF NAMES hpdfs hpdf PATHS ${TOVRIN_WIN_DEPS}/libharu/lib NO_DEFAULT_PATH REQUIRED)
target_link_libraries(app_code PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets Qt6::PrintSupport Qt6::Concurrent
  ${TOVRIN_HPDF} -l:libz.a
  dwmapi advapi32 shell32 ole32)
target_precompile_headers(app_code PRIVATE ${TOVRIN_TOP}/app/pch.h)
# Built whole for each Windows build, so batches of sources compile as one (half the time).
set_target_properties(app_code PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
# The engine's font table has members that <windows.h> turns into macros.
set_source_files_properties(${TOVRIN_TOP}/app/services/engine/process/pdf_engine_fonts.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

add_library(app SHARED ${CMAKE_CURRENT_SOURCE_DIR}/app_library.cpp)
target_link_libraries(app PRIVATE app_code host_rules)
add_dependencies(app tovrin_engine)
set_target_properties(app PROPERTIES PREFIX "" OUTPUT_NAME app RUNTIME_OUTPUT_DIRECTORY ${TOVRIN_BIN_DIR}/data)
target_link_options(app PRIVATE $<$<CONFIG:Release>:-s>)

# Test programs of the app that run under Wine as they are (see tests/win32/run_windows_tests).
if(EXISTS /usr/src/googletest/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(TOVRIN_TESTS ${TOVRIN_TOP}/tests)
  # The runner and the helpers every program shares, compiled once.
  add_library(tests_common STATIC ${TOVRIN_TESTS}/support/test_main.cpp ${TOVRIN_TESTS}/support/test_support.cpp
    ${TOVRIN_TESTS}/services/engine/engine_fixtures_support.cpp ${TOVRIN_TESTS}/services/engine/hostile_fixtures_support.cpp)
  target_include_directories(tests_common PUBLIC ${TOVRIN_TESTS}/support ${TOVRIN_TESTS}/services/engine)
  target_link_libraries(tests_common PUBLIC app_code engine_worker gtest)
  target_precompile_headers(tests_common REUSE_FROM app_code)
  set_source_files_properties(${TOVRIN_TESTS}/support/test_support.cpp PROPERTIES
    COMPILE_DEFINITIONS TOVRIN_SOURCE_DIR="${TOVRIN_TOP}")
  function(tovrin_windows_test name)
    list(TRANSFORM ARGN PREPEND ${TOVRIN_TESTS}/)
    add_executable(${name} ${ARGN})
    foreach(source ${ARGN})
      get_filename_component(folder ${source} DIRECTORY)
      target_include_directories(${name} PRIVATE ${folder})
    endforeach()
    target_link_libraries(${name} PRIVATE tests_common)
    target_precompile_headers(${name} REUSE_FROM app_code)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  endfunction()
  tovrin_windows_test(tests_state state/path_rules_test.cpp state/atomic_file_test.cpp state/document_path_forms_test.cpp)
  tovrin_windows_test(tests_models models/records_test.cpp models/print_settings_test.cpp)
  tovrin_windows_test(tests_engine services/engine/pdf_engine_test.cpp)
  tovrin_windows_test(tests_tools services/tools/pdf_tools_pages_test.cpp services/tools/pdf_tools_files_test.cpp
    services/tools/pdf_tools_flatten_test.cpp services/tools/packed_output_test.cpp services/tools/pdf_tools_support.cpp
    services/writer/pdf_writer_test.cpp services/writer/print_raster_support.cpp services/tools/text_writers_test.cpp
    services/system/pdf_finder_test.cpp)
endif()
