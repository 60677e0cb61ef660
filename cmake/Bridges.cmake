# The launch protocol library, the host bridges (filter plug-in, bridge and messenger tools, host simulator)
# and their tests. The bridges never link the engine: what they share with the application is src/protocol.
add_subdirectory(${CMAKE_SOURCE_DIR}/src/protocol ${CMAKE_BINARY_DIR}/src/protocol)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/protocol ${CMAKE_BINARY_DIR}/tests/protocol)
