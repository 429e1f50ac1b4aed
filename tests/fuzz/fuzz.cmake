# Reader harnesses: libFuzzer executables (BUILD_FUZZERS, clang) or, otherwise, replay
# executables that run each harness once over its seed and bad-file corpora as tests.
set(FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FUZZ_DIR}/readers.txt)
file(STRINGS ${FUZZ_DIR}/readers.txt FUZZ_READER_LINES REGEX "^[a-z]")

if(BUILD_FUZZERS)
  add_library(fuzz_harness OBJECT ${FUZZ_DIR}/reader_fuzz.cpp)
  target_link_libraries(fuzz_harness PUBLIC imaging)
  add_custom_target(fuzzers)
elseif(FUZZ_REPLAY)
  # One replay executable for every reader (--reader=NAME): one link instead of one a reader.
  add_executable(fuzz_replay ${FUZZ_DIR}/reader_fuzz.cpp ${FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(fuzz_replay PRIVATE imaging)
  add_custom_target(fuzzers)
  add_dependencies(fuzzers fuzz_replay)
endif()

foreach(line ${FUZZ_READER_LINES})
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 0 reader)
  list(SUBLIST fields 2 -1 extensions)
  string(JOIN "," extension_list ${extensions})
  if(BUILD_FUZZERS)
    add_executable(fuzz_${reader} ${FUZZ_DIR}/reader_name.cpp)
    target_compile_definitions(fuzz_${reader} PRIVATE FUZZ_READER="${reader}")
    target_link_libraries(fuzz_${reader} PRIVATE fuzz_harness imaging)
    target_link_options(fuzz_${reader} PRIVATE -fsanitize=fuzzer)
    # scripts/fuzz.sh and the README name the harnesses at the build folder's top.
    set_target_properties(fuzz_${reader} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    add_dependencies(fuzzers fuzz_${reader})
  elseif(FUZZ_REPLAY)
    # Every file here takes well under half a second under the sanitizers; the limit
    # catches a reader that stalls again on a kept reproducer.
    add_test(NAME fuzz_${reader}
      COMMAND fuzz_replay --reader=${reader} --max-seconds=2
        --ext=${extension_list} ${CMAKE_SOURCE_DIR}/tests/fixtures
        --optional ${SAMPLE_PICTURES_DIR} ${GENERATED_SAMPLES_DIR}
        --ext= ${FUZZ_DIR}/corpus/${reader})
    set_tests_properties(fuzz_${reader} PROPERTIES LABELS fuzz TIMEOUT 120
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endforeach()
