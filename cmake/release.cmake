# The release the server carries. Our own tool assembles the sources under release/ into
# one document and reads it back with the server's reader (a release that does not read
# fails the build); after every link of tarnivel-server the document with its trailer is
# put into a section of the executable's own (one that strip keeps), and read back from
# there. The link depends on the document, so a changed source relinks the server and
# puts the new release in.
add_executable(tarnivel-release ${PROJECT_SOURCE_DIR}/tools/assemble_release.cpp)
target_link_libraries(tarnivel-release PRIVATE tarnivel_release)

file(GLOB_RECURSE TARNIVEL_RELEASE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/release/*.json)
set(TARNIVEL_RELEASE_DOCUMENT ${PROJECT_BINARY_DIR}/release/release.json)

add_custom_command(
  OUTPUT ${TARNIVEL_RELEASE_DOCUMENT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/release
  COMMAND tarnivel-release assemble ${PROJECT_SOURCE_DIR}/release ${TARNIVEL_RELEASE_DOCUMENT}
  DEPENDS tarnivel-release ${TARNIVEL_RELEASE_SOURCES}
  COMMENT "Assembling the release document"
  VERBATIM)
add_custom_target(tarnivel_release_document DEPENDS ${TARNIVEL_RELEASE_DOCUMENT})

add_dependencies(tarnivel-server tarnivel_release_document)
set_property(TARGET tarnivel-server APPEND PROPERTY LINK_DEPENDS ${TARNIVEL_RELEASE_DOCUMENT})
add_custom_command(TARGET tarnivel-server POST_BUILD
  COMMAND tarnivel-release append ${TARNIVEL_RELEASE_DOCUMENT} $<TARGET_FILE:tarnivel-server> ${CMAKE_OBJCOPY}
  COMMENT "Putting the release into tarnivel-server"
  VERBATIM)

# The release tests read the release back from the built server.
if(TARGET release_tests)
  add_dependencies(release_tests tarnivel-server)
endif()
