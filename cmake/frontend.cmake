# The Angular front end: built with the workspace's own Angular CLI (installed by tools/bootstrap's
# `npm ci`) into the build folder, embedded in the executable, and its unit tests run by vitest.
find_program(ZELTO_NODE_FOR_FRONTEND node REQUIRED)
set(ZELTO_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(ZELTO_FRONTEND_OUT ${CMAKE_BINARY_DIR}/frontend)
if(NOT EXISTS ${ZELTO_FRONTEND_DIR}/node_modules/@angular/cli/bin/ng.js)
  message(FATAL_ERROR "frontend/node_modules is missing: run tools/bootstrap (npm ci in frontend/)")
endif()

file(GLOB_RECURSE zelto_frontend_sources CONFIGURE_DEPENDS
  ${ZELTO_FRONTEND_DIR}/src/*.ts ${ZELTO_FRONTEND_DIR}/src/*.html ${ZELTO_FRONTEND_DIR}/src/*.css
  ${ZELTO_FRONTEND_DIR}/src/*.sql ${ZELTO_FRONTEND_DIR}/src/*.svg ${ZELTO_FRONTEND_DIR}/src/*.txt)
list(FILTER zelto_frontend_sources EXCLUDE REGEX "\\.spec\\.ts$")
# The OAuth clients registered for the git sign-ins (docs/packaging.md). Empty, the default: the
# build has no registration with that forge, and its sign-in button says so instead of opening the
# browser. They reach the bundle as defines, never as source literals.
set(ZELTO_GITHUB_CLIENT_ID "" CACHE STRING "GitHub OAuth client id (20 letters and digits); empty: none")
set(ZELTO_GITHUB_CLIENT_SECRET "" CACHE STRING
    "GitHub OAuth client secret (40 lower-case hex digits); set with the client id")
set(ZELTO_GITLAB_CLIENT_ID "" CACHE STRING "GitLab OAuth client id (64 lower-case hex digits); empty: none")
set(ZELTO_CODEBERG_CLIENT_ID "" CACHE STRING "Codeberg OAuth client id (a UUID); empty: none")
# Build trees made before kept made-up registrations of the right forms in their cache.
foreach(made_up IN ITEMS "ZELTO_GITHUB_CLIENT_ID;PLACEHOLDER000000000"
    "ZELTO_GITHUB_CLIENT_SECRET;0000000000000000000000000000000000000000"
    "ZELTO_GITLAB_CLIENT_ID;0000000000000000000000000000000000000000000000000000000000000000"
    "ZELTO_CODEBERG_CLIENT_ID;00000000-0000-0000-0000-000000000000")
  list(GET made_up 0 name)
  list(GET made_up 1 value)
  if("${${name}}" STREQUAL "${value}")
    set_property(CACHE ${name} PROPERTY VALUE "")
    set(${name} "")
  endif()
endforeach()
foreach(check IN ITEMS
    "ZELTO_GITHUB_CLIENT_ID;^[A-Za-z0-9]+$;20"
    "ZELTO_GITHUB_CLIENT_SECRET;^[0-9a-f]+$;40"
    "ZELTO_GITLAB_CLIENT_ID;^[0-9a-f]+$;64"
    "ZELTO_CODEBERG_CLIENT_ID;^[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+$;36")
  list(GET check 0 name)
  list(GET check 1 form)
  list(GET check 2 length)
  string(LENGTH "${${name}}" actual)
  if(NOT actual EQUAL 0 AND (NOT "${${name}}" MATCHES "${form}" OR NOT actual EQUAL length))
    message(FATAL_ERROR "${name} does not have the form of an OAuth client setting")
  endif()
endforeach()
if((ZELTO_GITHUB_CLIENT_ID STREQUAL "") AND NOT (ZELTO_GITHUB_CLIENT_SECRET STREQUAL "")
   OR NOT (ZELTO_GITHUB_CLIENT_ID STREQUAL "") AND (ZELTO_GITHUB_CLIENT_SECRET STREQUAL ""))
  message(FATAL_ERROR "ZELTO_GITHUB_CLIENT_ID and ZELTO_GITHUB_CLIENT_SECRET are set together")
endif()
string(REPEAT "[0-9a-f]" 4 zelto_hex4)
if(NOT ZELTO_CODEBERG_CLIENT_ID STREQUAL "" AND NOT ZELTO_CODEBERG_CLIENT_ID MATCHES
   "^${zelto_hex4}${zelto_hex4}-${zelto_hex4}-${zelto_hex4}-${zelto_hex4}-${zelto_hex4}${zelto_hex4}${zelto_hex4}$")
  message(FATAL_ERROR "ZELTO_CODEBERG_CLIENT_ID is not a UUID")
endif()
# Changing a registration rebuilds the bundle (the file holds only a digest of the values; it stands
# outside the bundle's folder, which the build empties).
string(SHA256 zelto_oauth_digest
  "${ZELTO_GITHUB_CLIENT_ID}/${ZELTO_GITHUB_CLIENT_SECRET}/${ZELTO_GITLAB_CLIENT_ID}/${ZELTO_CODEBERG_CLIENT_ID}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/frontend-oauth-clients.digest CONTENT "${zelto_oauth_digest}\n")

add_custom_command(
  OUTPUT ${ZELTO_FRONTEND_OUT}/built.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELTO_FRONTEND_OUT}/browser
  COMMAND ${ZELTO_NODE_FOR_FRONTEND} ${ZELTO_FRONTEND_DIR}/node_modules/@angular/cli/bin/ng.js build zelto
          --output-path=${ZELTO_FRONTEND_OUT}
          "--define=ZELTO_GITHUB_CLIENT_ID='${ZELTO_GITHUB_CLIENT_ID}'"
          "--define=ZELTO_GITHUB_CLIENT_SECRET='${ZELTO_GITHUB_CLIENT_SECRET}'"
          "--define=ZELTO_GITLAB_CLIENT_ID='${ZELTO_GITLAB_CLIENT_ID}'"
          "--define=ZELTO_CODEBERG_CLIENT_ID='${ZELTO_CODEBERG_CLIENT_ID}'"
  COMMAND ${ZELTO_NODE_FOR_FRONTEND} ${ZELTO_FRONTEND_DIR}/scripts/third-party-licenses.mjs
          ${ZELTO_FRONTEND_OUT}/3rdpartylicenses.txt ${ZELTO_FRONTEND_OUT}/browser/assets/third-party-licenses.txt
  COMMAND ${CMAKE_COMMAND} -E touch ${ZELTO_FRONTEND_OUT}/built.stamp
  WORKING_DIRECTORY ${ZELTO_FRONTEND_DIR}
  DEPENDS ${zelto_frontend_sources} ${CMAKE_BINARY_DIR}/frontend-oauth-clients.digest ${ZELTO_FRONTEND_DIR}/angular.json ${ZELTO_FRONTEND_DIR}/package-lock.json
          ${ZELTO_FRONTEND_DIR}/scripts/third-party-licenses.mjs
          ${ZELTO_FRONTEND_DIR}/tsconfig.json ${ZELTO_FRONTEND_DIR}/tsconfig.app.json
  COMMENT "Building the front end"
  VERBATIM)
add_custom_target(zelto_frontend_build DEPENDS ${ZELTO_FRONTEND_OUT}/built.stamp)

# The completion specifications, served as /command-specs/manifest.json and /command-specs/commands/*:
# the program's own and the pinned collection converted and checked here. The step runs again only
# when one of its inputs changes, and rewrites only the files whose content changed.
set(ZELTO_COMMAND_SPECS_OUT ${CMAKE_BINARY_DIR}/command-specs-assets)
set(zelto_command_specs_collection ${ZELTO_FRONTEND_DIR}/node_modules/@withfig/autocomplete)
if(NOT EXISTS ${zelto_command_specs_collection}/build/index.js)
  message(FATAL_ERROR "The completion specifications' collection is missing: run tools/bootstrap (npm ci in frontend/)")
endif()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/command-specs.stamp
  COMMAND ${ZELTO_NODE_FOR_FRONTEND} ${CMAKE_SOURCE_DIR}/tools/convert_command_specs.mjs
          --collection ${zelto_command_specs_collection}
          --own ${ZELTO_FRONTEND_DIR}/command-specs/zelto.json
          --bindings ${ZELTO_FRONTEND_DIR}/command-specs/bindings.json
          --out ${ZELTO_COMMAND_SPECS_OUT}/command-specs
          --stamp ${CMAKE_BINARY_DIR}/command-specs.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/convert_command_specs.mjs ${ZELTO_FRONTEND_DIR}/command-specs/zelto.json
          ${ZELTO_FRONTEND_DIR}/command-specs/bindings.json ${zelto_command_specs_collection}/package.json
          ${ZELTO_FRONTEND_DIR}/package-lock.json
  COMMENT "Converting the completion specifications"
  VERBATIM)
add_custom_target(zelto_command_specs DEPENDS ${CMAKE_BINARY_DIR}/command-specs.stamp)

zelto_embed_assets(zelto_frontend_assets DIRS ${ZELTO_FRONTEND_OUT}/browser ${ZELTO_COMMAND_SPECS_OUT}
  DEPENDS ${ZELTO_FRONTEND_OUT}/built.stamp zelto_frontend_build ${CMAKE_BINARY_DIR}/command-specs.stamp zelto_command_specs)
target_link_libraries(zelto_startup PUBLIC zelto_frontend_assets)

if(NOT ZELTO_FUZZ)
  add_test(NAME frontend_unit_vitest
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} ${ZELTO_FRONTEND_DIR}/node_modules/vitest/vitest.mjs run
    WORKING_DIRECTORY ${ZELTO_FRONTEND_DIR})
  set_tests_properties(frontend_unit_vitest PROPERTIES LABELS frontend)
  # The roles stand on each other as frontend/floors says, and the lint holds the code's style.
  add_test(NAME frontend_role_floors
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} scripts/check-roles.mjs --report
    WORKING_DIRECTORY ${ZELTO_FRONTEND_DIR})
  add_test(NAME frontend_role_floors_check
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test scripts/check-roles.test.mjs
    WORKING_DIRECTORY ${ZELTO_FRONTEND_DIR})
  add_test(NAME frontend_lint
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} ${ZELTO_FRONTEND_DIR}/node_modules/eslint/bin/eslint.js --max-warnings 0 .
    WORKING_DIRECTORY ${ZELTO_FRONTEND_DIR})
  add_test(NAME frontend_format
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} ${ZELTO_FRONTEND_DIR}/node_modules/prettier/bin/prettier.cjs --check .
    WORKING_DIRECTORY ${ZELTO_FRONTEND_DIR})
  set_tests_properties(frontend_role_floors frontend_role_floors_check frontend_lint frontend_format
    PROPERTIES LABELS "frontend;layout")
endif()

# The front end in Chromium against the real executable and a real bash; the node tests of frontend/e2e
# are compiled by platform/window/testdata.
if(NOT ZELTO_FUZZ AND TARGET zelto_window_node_tests)
  set(zelto_frontend_e2e ${CMAKE_BINARY_DIR}/platform/window/testdata/e2e/e2e)
  add_test(NAME frontend_terminal_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/frontend_terminal.test.js)
  set_tests_properties(frontend_terminal_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_session_host_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/session_host.test.js)
  set_tests_properties(frontend_session_host_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_terminal_view_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/terminal_view.test.js)
  set_tests_properties(frontend_terminal_view_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_window_shell_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/window_shell.test.js)
  set_tests_properties(frontend_window_shell_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_shell_integration_node
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/shell_integration.test.js)
  set_tests_properties(frontend_shell_integration_node PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules;ZELTO_FRONTEND_DIR=${ZELTO_FRONTEND_DIR}")
  add_test(NAME frontend_updater_install_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/updater_install.test.js)
  set_tests_properties(frontend_updater_install_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_config_service_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/config_service.test.js)
  set_tests_properties(frontend_config_service_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_asset_route_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/asset_route.test.js)
  set_tests_properties(frontend_asset_route_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_shell_ending_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/shell_ending.test.js)
  set_tests_properties(frontend_shell_ending_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_damaged_files_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/damaged_files.test.js)
  set_tests_properties(frontend_damaged_files_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  # The guide's pages that the code holds (settings, key bindings, command line, the README's first
  # keys) against what frontend/scripts/docs-pages.ts makes of the code: `make docs` writes them.
  add_test(NAME docs_pages_current
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} ${zelto_frontend_e2e}/../scripts/docs-pages.js check ${PROJECT_SOURCE_DIR})
  set_tests_properties(docs_pages_current PROPERTIES LABELS docs TIMEOUT 60
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_config_defaults_node
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/config_defaults.test.js)
  set_tests_properties(frontend_config_defaults_node PROPERTIES LABELS frontend TIMEOUT 60
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_actions_catalog_node
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/actions_catalog.test.js)
  set_tests_properties(frontend_actions_catalog_node PROPERTIES LABELS frontend TIMEOUT 60
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_actions_keys_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/actions_keys.test.js)
  set_tests_properties(frontend_actions_keys_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_database_start_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/database_start.test.js)
  set_tests_properties(frontend_database_start_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules;ZELTO_FRONTEND_DIR=${ZELTO_FRONTEND_DIR}")
  add_test(NAME frontend_startup_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/startup.test.js)
  set_tests_properties(frontend_startup_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_workbench_look_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/workbench_look.test.js)
  set_tests_properties(frontend_workbench_look_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_notifications_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/notifications.test.js)
  set_tests_properties(frontend_notifications_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_third_party_licenses_node
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/third_party_licenses.test.js)
  set_tests_properties(frontend_third_party_licenses_node PROPERTIES LABELS frontend TIMEOUT 60
    ENVIRONMENT "NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules;ZELTO_FRONTEND_DIR=${ZELTO_FRONTEND_DIR};ZELTO_FRONTEND_OUT=${ZELTO_FRONTEND_OUT}")
  add_test(NAME frontend_database_schema_node
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/database_schema.test.js)
  set_tests_properties(frontend_database_schema_node PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules;ZELTO_FRONTEND_DIR=${ZELTO_FRONTEND_DIR}")
  add_test(NAME frontend_workspace_panes_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/workspace_panes.test.js)
  set_tests_properties(frontend_workspace_panes_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_workspace_window_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/workspace_window.test.js)
  set_tests_properties(frontend_workspace_window_playwright PROPERTIES LABELS frontend TIMEOUT 300
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_tab_bar_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/tab_bar.test.js)
  set_tests_properties(frontend_tab_bar_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_tab_drag_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/tab_drag.test.js)
  set_tests_properties(frontend_tab_drag_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_keys_in_place_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/keys_in_place.test.js)
  set_tests_properties(frontend_keys_in_place_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_early_keys_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/early_keys.test.js)
  set_tests_properties(frontend_early_keys_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_command_marks_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/command_marks.test.js)
  set_tests_properties(frontend_command_marks_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_settings_panel_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/settings_panel.test.js)
  set_tests_properties(frontend_settings_panel_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_command_history_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/command_history.test.js)
  set_tests_properties(frontend_command_history_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_command_specs_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/command_specs.test.js)
  set_tests_properties(frontend_command_specs_playwright PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_output_features_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/output_features.test.js)
  set_tests_properties(frontend_output_features_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_input_line_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/input_line.test.js)
  set_tests_properties(frontend_input_line_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_prompt_decorations_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/prompt_decorations.test.js)
  set_tests_properties(frontend_prompt_decorations_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_prompt_popups_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/prompt_popups.test.js)
  set_tests_properties(frontend_prompt_popups_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_workspace_repository_node
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/workspace_repository.test.js)
  set_tests_properties(frontend_workspace_repository_node PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules;ZELTO_FRONTEND_DIR=${ZELTO_FRONTEND_DIR}")
endif()

# The test-only page that mounts the shared components, for their checks in chromium; never embedded.
if(NOT ZELTO_FUZZ AND TARGET zelto_window_node_tests)
  set(ZELTO_GALLERY_OUT ${CMAKE_BINARY_DIR}/frontend-gallery)
  file(GLOB zelto_gallery_sources CONFIGURE_DEPENDS ${ZELTO_FRONTEND_DIR}/gallery/*)
  add_custom_command(
    OUTPUT ${ZELTO_GALLERY_OUT}/built.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELTO_GALLERY_OUT}/browser
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} ${ZELTO_FRONTEND_DIR}/node_modules/@angular/cli/bin/ng.js build gallery
            --output-path=${ZELTO_GALLERY_OUT}
    COMMAND ${CMAKE_COMMAND} -E touch ${ZELTO_GALLERY_OUT}/built.stamp
    WORKING_DIRECTORY ${ZELTO_FRONTEND_DIR}
    DEPENDS ${zelto_frontend_sources} ${zelto_gallery_sources} ${ZELTO_FRONTEND_DIR}/angular.json
            ${ZELTO_FRONTEND_DIR}/tsconfig.json ${ZELTO_FRONTEND_DIR}/tsconfig.gallery.json
    COMMENT "Building the shared components' test page"
    VERBATIM)
  add_custom_target(zelto_frontend_gallery ALL DEPENDS ${ZELTO_GALLERY_OUT}/built.stamp)
  add_test(NAME frontend_shared_components_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/shared_components.test.js)
  set_tests_properties(frontend_shared_components_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_GALLERY_DIR=${ZELTO_GALLERY_OUT}/browser;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_pane_views_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/pane_views.test.js)
  set_tests_properties(frontend_pane_views_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_GALLERY_DIR=${ZELTO_GALLERY_OUT}/browser;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_tab_bar_gallery_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/tab_bar_gallery.test.js)
  set_tests_properties(frontend_tab_bar_gallery_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_GALLERY_DIR=${ZELTO_GALLERY_OUT}/browser;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_git_diff_gallery_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/git_diff_gallery.test.js)
  set_tests_properties(frontend_git_diff_gallery_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_GALLERY_DIR=${ZELTO_GALLERY_OUT}/browser;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_agents_gallery_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/agents_gallery.test.js)
  set_tests_properties(frontend_agents_gallery_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_GALLERY_DIR=${ZELTO_GALLERY_OUT}/browser;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_git_dialogs_gallery_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/git_dialogs_gallery.test.js)
  set_tests_properties(frontend_git_dialogs_gallery_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_GALLERY_DIR=${ZELTO_GALLERY_OUT}/browser;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_workbench_components_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/workbench_components.test.js)
  set_tests_properties(frontend_workbench_components_playwright PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "ZELTO_GALLERY_DIR=${ZELTO_GALLERY_OUT}/browser;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_git_read_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/git_read.test.js)
  set_tests_properties(frontend_git_read_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_peripheral_panels_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/peripheral_panels.test.js)
  set_tests_properties(frontend_peripheral_panels_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules;ZELTO_BUILD_UPDATE_URL=${ZELTO_UPDATE_URL}")
  add_test(NAME frontend_git_diff_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/git_diff.test.js)
  set_tests_properties(frontend_git_diff_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_git_access_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/git_access.test.js)
  set_tests_properties(frontend_git_access_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules;ZELTO_BUILD_GITHUB_SIGN_IN=$<BOOL:${ZELTO_GITHUB_CLIENT_ID}>")
  add_test(NAME frontend_git_contract_node
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/git_contract.test.js)
  set_tests_properties(frontend_git_contract_node PROPERTIES LABELS frontend TIMEOUT 60)
  add_test(NAME frontend_git_ops_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/git_ops.test.js)
  set_tests_properties(frontend_git_ops_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_git_side_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/git_side.test.js)
  set_tests_properties(frontend_git_side_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  add_test(NAME frontend_git_graph_playwright
    COMMAND ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/git_graph.test.js)
  set_tests_properties(frontend_git_graph_playwright PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
  # Two instances pairing through a relay on loopback, in a network namespace of their own.
  add_test(NAME frontend_remote_machines_playwright
    COMMAND ${PROJECT_SOURCE_DIR}/tests/isolated_net ${ZELTO_NODE_FOR_FRONTEND} --test ${zelto_frontend_e2e}/remote_machines.test.js)
  set_tests_properties(frontend_remote_machines_playwright PROPERTIES LABELS frontend TIMEOUT 480 SKIP_RETURN_CODE 77
    ENVIRONMENT "ZELTO_EXE=$<TARGET_FILE:zelto>;ZELTO_RELAY=$<TARGET_FILE:tool_zelto_relay>;NODE_PATH=${ZELTO_FRONTEND_DIR}/node_modules")
endif()

# Each browser scenario runs the executable, a shell or several and Chromium, and the unit suite runs
# on every core: counted as more than one processor, fewer of them share the machine at once under
# `ctest -j`, so none waits out its own limits on a machine busy with the rest of the suite.
get_property(zelto_frontend_tests DIRECTORY PROPERTY TESTS)
foreach(t IN LISTS zelto_frontend_tests)
  if(t MATCHES "_playwright$")
    set_tests_properties(${t} PROPERTIES PROCESSORS 2)
  endif()
endforeach()
if(TEST frontend_unit_vitest)
  set_tests_properties(frontend_unit_vitest PROPERTIES PROCESSORS 4)
endif()
