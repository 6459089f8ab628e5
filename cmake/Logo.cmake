# The logo "velunar.png" of the resource folder, drawn at build time by the application's own
# drawing code.
add_executable(moravela-make-logo ${CMAKE_SOURCE_DIR}/tools/make-logo.cpp)
target_link_libraries(moravela-make-logo PRIVATE moravela_views)
add_custom_command(OUTPUT ${MORAVELA_RESOURCE_DIR}/velunar.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MORAVELA_RESOURCE_DIR}
  COMMAND moravela-make-logo ${MORAVELA_RESOURCE_DIR}/velunar.png
  DEPENDS moravela-make-logo
  COMMENT "Drawing the logo"
  VERBATIM)
add_custom_target(logo ALL DEPENDS ${MORAVELA_RESOURCE_DIR}/velunar.png)
add_dependencies(moravela logo)
