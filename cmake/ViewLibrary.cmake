# The window's views come in one static library per folder, each with the sources its owner lists
# (a file joins once it builds), linking the components and the model privately so no view header
# leaks the model's internals.
function(fenmarl_add_view_library name)
  cmake_parse_arguments(VIEW "" "" "SOURCES;LINKS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
  add_library(${name} STATIC ${VIEW_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
  target_link_libraries(${name} PUBLIC Qt6::Widgets FenmarlWidgets FenmarlModel ${VIEW_LINKS})
endfunction()

# The offscreen tests of one view library, labelled ui: real widgets over the model on its scripted
# fake facade (Tests/Model/ModelFixture.hpp), with the main that picks the offscreen platform.
function(fenmarl_add_view_tests name)
  cmake_parse_arguments(VIEW "" "" "SOURCES;LINKS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(${name} ${VIEW_SOURCES} ${PROJECT_SOURCE_DIR}/Tests/Widgets/WidgetsTestMain.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  target_link_libraries(${name} PRIVATE FenmarlViewTestSupport ${VIEW_LINKS} Qt6::Test)
  target_compile_definitions(${name} PRIVATE FENMARL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FENMARL_BRAND_ICONS_DIR="${FENMARL_BRAND_ICONS_DIR}"
    FENMARL_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/ui-screenshots")
  add_dependencies(${name} FenmarlBrandIcons)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ui TIMEOUT 300
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()
