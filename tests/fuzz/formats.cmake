# The readers of PNG, APNG and GIF inputs (oz_formats) on any bytes, and the
# writer of their starting inputs, which uses the tests' PNG, APNG and GIF
# writers (libpng, giflib and zlib).
if(TARGET oz_formats)
  foreach(harness fuzz_png fuzz_apng fuzz_gif)
    add_executable(${harness} ${harness}.cpp)
    target_link_libraries(${harness} PRIVATE oz_formats)
    target_link_options(${harness} PRIVATE -fsanitize=fuzzer)
  endforeach()
  add_executable(formats_seeds formats_seeds.cpp ${PROJECT_SOURCE_DIR}/tests/formats/make_images.cpp)
  target_link_libraries(formats_seeds PRIVATE oz_formats PNG::PNG GIF::GIF)
endif()
