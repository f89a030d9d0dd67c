# The application bundle in the build tree, laid out as the installed one is:
#   Kestrow.app/Contents/MacOS/<executable>
#   Kestrow.app/Contents/Library/LaunchDaemons/<identifier>.plist
set(FENMARL_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Kestrow.app CACHE INTERNAL "The application bundle of the build tree")

# fenmarl_add_bundled_helper(<target> <plist>)
# Builds the helper executable into the bundle's Contents/MacOS and copies its launchd property list,
# whose file name is "<identifier>.plist", into Contents/Library/LaunchDaemons. The executable is
# stamped with that identifier and the build's team (FENMARL_TEAM_IDENTIFIER), since each helper's
# signing identifier is its property-list stem.
function(fenmarl_add_bundled_helper target plist)
  get_filename_component(plist_path ${plist} ABSOLUTE)
  get_filename_component(plist_name ${plist_path} NAME)
  if(NOT plist_name MATCHES "^(.+)\\.plist$")
    message(FATAL_ERROR "fenmarl_add_bundled_helper(${target}): ${plist} is not named <identifier>.plist")
  endif()
  set(identifier ${CMAKE_MATCH_1})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${FENMARL_BUNDLE_DIR}/Contents/MacOS)
  fenmarl_stamp_signature(${target} IDENTIFIER ${identifier})
  configure_file(${plist_path} ${FENMARL_BUNDLE_DIR}/Contents/Library/LaunchDaemons/${plist_name} COPYONLY)
endfunction()
