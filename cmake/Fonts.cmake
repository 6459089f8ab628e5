# The shipped typefaces live in the resource folder "Fonts" beside the executable.
set(MORAVELA_RESOURCE_DIR ${CMAKE_BINARY_DIR}/Resources)
add_custom_target(fonts ALL
  COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/fetch-fonts.sh ${MORAVELA_RESOURCE_DIR}/Fonts
          ${CMAKE_BINARY_DIR}/font-cache
  COMMENT "Preparing the Fredoka and Figtree fonts"
  VERBATIM)
add_dependencies(moravela fonts)
