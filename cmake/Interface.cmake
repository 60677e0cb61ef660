# The interface half: Qt 6 Widgets libraries above the engine (services, controls, panels, shell,
# extension, each one static library that may use the folders before it), their tests on Qt's offscreen
# platform, the executables under app/, and the end-to-end tests that run them under Xvfb.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg PrintSupport DBus Test)

pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon xkbcommon-x11)

# Each folder sees the folders it uses and no others (cmake/CrestelTargets.cmake): the controls only the foundation
# and the services; the services, panels, shell and extension the engine's folders they read. The services'
# plug-in-mode manager reads the launch through the protocol library (defined later, in cmake/Bridges.cmake).
crestel_library(services USES foundation imageio protocol LINKS Qt6::Widgets Qt6::Svg crestel_protocol QT)
crestel_library(controls USES foundation services LINKS Qt6::Widgets PkgConfig::XKBCOMMON QT)
# The panels hold one concern per subfolder, which reaches another only through the shared pieces at panels/'s
# root; the right-hand panel's controller at the root puts adjust, layers and presets together. The one exception:
# the adjust panel opens the presets' creation sheet.
crestel_library(panels USES foundation vimage imageio engine services controls LINKS Qt6::Widgets QT
                PARTS adjust bars canvas layers presets REACHES "adjust presets"
                ASSEMBLY OVPresetsAdjustController.h ALONE bars/OVBrushControlController.cpp)
crestel_library(shell USES foundation filters imageio engine effects services controls panels
                LINKS Qt6::Widgets Qt6::PrintSupport Qt6::DBus QT
                ALONE OVExportOptionsView.cpp documents/OVDocumentController.cpp documents/OVDocument.cpp)
crestel_library(extension USES foundation filters imageio engine effects services shell LINKS Qt6::Widgets QT)
set(CRESTEL_UI_LAYERS services controls panels shell extension)
# Qt's headers take most of the compile time of an interface file (5 to 12 s each): the interface libraries share
# one precompiled header of them. The threading library's headers come first, before Qt defines its "emit" keyword.
set(CRESTEL_UI_PCH_HEADERS <tbb/blocked_range.h> <tbb/parallel_for.h> <tbb/parallel_invoke.h> <tbb/parallel_reduce.h>
    <tbb/task_arena.h> <tbb/task_group.h> <QtWidgets/QtWidgets> <vector> <string> <memory> <functional>
    <algorithm> <cmath> <map> <mutex> <filesystem>)
foreach(layer IN LISTS CRESTEL_UI_LAYERS)
  if(TARGET crestel_${layer})
    crestel_shared_pch(crestel_${layer} crestel_services ${CRESTEL_UI_PCH_HEADERS})
    get_target_property(parts crestel_${layer} CRESTEL_PARTS)
    if(parts)
      foreach(part IN LISTS parts)
        crestel_shared_pch(${part} crestel_services ${CRESTEL_UI_PCH_HEADERS})
      endforeach()
    endif()
  endif()
endforeach()
set(CRESTEL_UI_LIBS ${CRESTEL_ALL_LIBS})
foreach(layer IN LISTS CRESTEL_UI_LAYERS)
  if(TARGET crestel_${layer})
    list(APPEND CRESTEL_UI_LIBS crestel_${layer})
  endif()
endforeach()

# Interface tests: one executable per folder, a GoogleTest main that starts a QApplication on the
# offscreen platform with the main queue driven by its event loop and the user's folders redirected.
add_library(crestel_qt_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/qt_test_main.cpp
                                        ${CMAKE_SOURCE_DIR}/tests/support/OVQtTestSupport.cpp)
target_include_directories(crestel_qt_test_main PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(crestel_qt_test_main PUBLIC crestel_services Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock)
target_compile_definitions(crestel_qt_test_main PUBLIC
  CRESTEL_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
  CRESTEL_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
  CRESTEL_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources"
  CRESTEL_SHOTS_DIR="${CMAKE_BINARY_DIR}/shots")

foreach(layer IN LISTS CRESTEL_UI_LAYERS)
  file(GLOB_RECURSE _tsrcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/*.cpp)
  if(_tsrcs AND TARGET crestel_${layer})
    add_executable(test_${layer} ${_tsrcs})
    set_target_properties(test_${layer} PROPERTIES AUTOMOC ON)
    # The thread library's headers come before Qt's, whose "emit" keyword would break them when a test
    # includes the engine. One precompiled header for all the interface test programs (26 s to compile).
    crestel_shared_pch(test_${layer} test_services <tbb/parallel_for.h> <gtest/gtest.h> <QtWidgets/QtWidgets>
                       <vector> <string> <memory> <functional>)
    # The tests drive the interface with real engine objects: they see the whole engine, whatever the library uses.
    target_link_libraries(test_${layer} PRIVATE crestel_${layer} ${CRESTEL_ALL_LIBS} crestel_qt_test_main)
    # The layers that reach the engine start it once before their tests, as the programs' mains do.
    if(layer MATCHES "^(panels|shell|extension)$")
      target_sources(test_${layer} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/engine_start.cpp)
      set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/engine_start.cpp TARGET_DIRECTORY test_${layer}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    # The controls', panels' and shell's test files keep fixture helpers of the same names in their own namespaces,
    # which clash in one unit: they compile in groups of files that do not clash.
    if(layer STREQUAL "panels")
      crestel_test_compile_settings(test_${layer} UNITY_GROUPS
        "bars/brush_bar bars/bars_and_tools adjust/adjust_panel canvas/image_view layers/layers_panel canvas/canvas_geometry canvas/preview_controller presets/presets_browser"
        "presets/presets_model adjust/adjust_model layers/layers_model bars/brush_model adjust/slider_cell_rules right_panel")
    elseif(layer STREQUAL "controls")
      crestel_test_compile_settings(test_${layer} UNITY_GROUPS
        "categories control_rules control_widgets gallery slider_model slider_widget binding" "row_list")
    elseif(layer STREQUAL "shell")
      crestel_test_compile_settings(test_${layer} UNITY_GROUPS
        "main_window documents/document documents/document_controller window_rules batch plugin_mode export_options documents/native_archive"
        "send_to tips_window progress printing auxiliary")
    else()
      crestel_test_compile_settings(test_${layer})
    endif()
    crestel_test_shards(test_${layer} ENVIRONMENT QT_QPA_PLATFORM=offscreen
                        CRESTEL_RESOURCES_DIR=${CMAKE_SOURCE_DIR}/resources)
  endif()
endforeach()

if(NOT CRESTEL_LIBS_ONLY)
  add_subdirectory(${CMAKE_SOURCE_DIR}/app ${CMAKE_BINARY_DIR}/app)
endif()

# End-to-end tests: the real executables under Xvfb, driven by real X events (tests/e2e/*.py).
find_program(CRESTEL_XVFB Xvfb)
set(CRESTEL_E2E_PYTHON /usr/bin/python3)
if(CRESTEL_XVFB AND EXISTS ${CRESTEL_E2E_PYTHON} AND NOT CRESTEL_LIBS_ONLY AND NOT CRESTEL_SANITIZE)
  file(GLOB _e2e CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
  foreach(script IN LISTS _e2e)
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e.${name} COMMAND ${CRESTEL_E2E_PYTHON} ${script})
    set_tests_properties(e2e.${name} PROPERTIES
      TIMEOUT 300
      # Each end-to-end test starts its own X server and a program that uses every core: one at a time. Together
      # they are the longest chain of a test run, so CTest starts them first (where it has no timings of an
      # earlier run) and the other tests fill the cores beside them.
      RESOURCE_LOCK xvfb
      COST 1000
      ENVIRONMENT "CRESTEL_BUILD_DIR=${CMAKE_BINARY_DIR};CRESTEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};CRESTEL_SHOTS_DIR=${CMAKE_BINARY_DIR}/shots")
  endforeach()
  # GIMP starts twice (its plug-ins are queried on the first start of a fresh profile), and the package is built
  # and unpacked: more time than the others under a loaded machine.
  set_tests_properties(e2e.test_gimp_filter e2e.test_package PROPERTIES TIMEOUT 600)
endif()

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/images ${CMAKE_BINARY_DIR}/tools/images)
