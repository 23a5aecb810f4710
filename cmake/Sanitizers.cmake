if(VELARO_SANITIZE AND VELARO_TSAN)
  message(FATAL_ERROR "VELARO_SANITIZE and VELARO_TSAN cannot be combined")
endif()
if(VELARO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The test code itself (test files, their helpers and harnesses) leaves
  # out the checks that cost the most to compile there and find the least:
  # a null or misaligned access or one past an object's end in test code is
  # a fault AddressSanitizer reports all the same. These three made about a
  # quarter of the test files' compile time; the other undefined-behaviour
  # checks (overflow, shifts, bounds, enum and bool values) stay on, as does
  # everything for the libraries under test.
  set(VELARO_TEST_SANITIZE_OPTIONS -fno-sanitize=null,alignment,object-size)
endif()
if(VELARO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# With real fuzzing every library carries coverage feedback, not only the
# harness: otherwise libFuzzer is nearly blind inside the code under test.
if(VELARO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
