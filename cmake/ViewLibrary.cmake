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
# fake facade (Tests/Model/ModelFixture.hpp), with the main that picks the offscreen platform. Each
# test runs in a network of its own (fenmarl_in_private_network). ROADS is a gtest filter naming the
# tests that drive the whole application through many steps against real servers: they get the
# roads' time limit, FENMARL_ROAD_TIMEOUT, where every other test gets 300 s.
set(FENMARL_ROAD_TIMEOUT 1200 CACHE STRING "Seconds ctest gives each long road of the window tests")
function(fenmarl_add_view_tests name)
  cmake_parse_arguments(VIEW "" "ROADS" "SOURCES;LINKS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(${name} ${VIEW_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  target_link_libraries(${name} PRIVATE FenmarlViewTestSupport ${VIEW_LINKS} Qt6::Test)
  target_compile_definitions(${name} PRIVATE FENMARL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FENMARL_BRAND_ICONS_DIR="${FENMARL_BRAND_ICONS_DIR}"
    FENMARL_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/ui-screenshots")
  add_dependencies(${name} FenmarlBrandIcons)
  fenmarl_in_private_network(${name})
  if(VIEW_ROADS)
    gtest_discover_tests(${name} TEST_FILTER "-${VIEW_ROADS}" DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ui TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    gtest_discover_tests(${name} TEST_FILTER "${VIEW_ROADS}" DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ui TIMEOUT ${FENMARL_ROAD_TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ui TIMEOUT 300
      ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
endfunction()
