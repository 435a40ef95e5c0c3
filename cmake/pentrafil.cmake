# pentrafil_libreria(NAME [SOURCES ...] [DEPS ...]): one library per folder;
# the project root is the include path, so a header is included as
# "folder/name.h". Without sources the folder is headers only. DEPS names
# every folder whose headers the library includes (scripts/controlla_strati.py
# checks that they lie below it).
function(pentrafil_libreria nome)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${nome} STATIC ${A_SOURCES})
    target_include_directories(${nome} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${nome} PUBLIC ${A_DEPS} PRIVATE pentrafil_avvisi)
  else()
    add_library(${nome} INTERFACE)
    target_include_directories(${nome} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${nome} INTERFACE ${A_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY PENTRAFIL_LIBRERIE ${nome})
endfunction()

# pentrafil_codice_di_prova(TARGET): the code of a test program, or of a
# helper only tests link, is optimised lightly and carries line tables only.
# It drives the product's libraries and the real server, which keep the
# build's own flags; optimising the test bodies (Google Test, JSON and HTTP
# client templates) at -O2 with full debug information took most of the
# whole build's time.
function(pentrafil_codice_di_prova nome)
  target_compile_options(${nome} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
endfunction()

# pentrafil_test(NAME SOURCES ... DEPS ... [LABELS ...]): a GoogleTest binary
# registered with CTest. Slow tests carry the label "lento".
function(pentrafil_test nome)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  foreach(sorgente ${A_SOURCES})
    if(NOT IS_ABSOLUTE ${sorgente})
      set(sorgente ${CMAKE_CURRENT_SOURCE_DIR}/${sorgente})
    endif()
    if(NOT EXISTS ${sorgente})
      message(FATAL_ERROR "${nome}: ${sorgente} is missing")
    endif()
  endforeach()
  add_executable(${nome} ${A_SOURCES})
  pentrafil_codice_di_prova(${nome})
  target_link_libraries(${nome} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main pentrafil_avvisi)
  target_include_directories(${nome} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${nome} PRIVATE
    PENTRAFIL_SORGENTI="${PROJECT_SOURCE_DIR}"
    PENTRAFIL_BUILD="${PROJECT_BINARY_DIR}")
  add_test(NAME ${nome} COMMAND ${nome})
  set_tests_properties(${nome} PROPERTIES WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  if(A_LABELS)
    set_tests_properties(${nome} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# pentrafil_fuzz(NAME SOURCE file DEPS ... [DEFINES ...]): a fuzz target over
# one parser of outside bytes (LLVMFuzzerTestOneInput in `file`, compiled
# with the DEFINES given, so one harness can make several targets). Every build makes
# NAME_ripeti, the target's code run once over each input kept in
# test/fuzz/NAME/ (seeds and the crashes found), registered with CTest under
# the label "fuzz", so that a fixed crash stays fixed in the g++ build too.
# With -DPENTRAFIL_FUZZ=ON (clang, scripts/fuzz.sh) NAME itself is the
# libFuzzer binary.
function(pentrafil_fuzz nome)
  cmake_parse_arguments(A "" "SOURCE" "DEPS;DEFINES" ${ARGN})
  set(cartella ${PROJECT_SOURCE_DIR}/test/fuzz/${nome})
  if(NOT EXISTS ${cartella})
    message(FATAL_ERROR "${nome}: the folder of its kept inputs ${cartella} is missing")
  endif()
  add_executable(${nome}_ripeti ${A_SOURCE} ${PROJECT_SOURCE_DIR}/test/fuzz/ripeti.cpp)
  target_link_libraries(${nome}_ripeti PRIVATE ${A_DEPS} pentrafil_avvisi)
  target_include_directories(${nome}_ripeti PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${nome}_ripeti PRIVATE PENTRAFIL_SORGENTI="${PROJECT_SOURCE_DIR}" ${A_DEFINES})
  add_test(NAME fuzz_ripeti_${nome} COMMAND ${nome}_ripeti ${cartella})
  set_tests_properties(fuzz_ripeti_${nome} PROPERTIES LABELS fuzz TIMEOUT 300)
  if(PENTRAFIL_FUZZ)
    add_executable(${nome} ${A_SOURCE})
    target_compile_options(${nome} PRIVATE -fsanitize=fuzzer)
    target_link_options(${nome} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${nome} PRIVATE ${A_DEPS})
    target_include_directories(${nome} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${nome} PRIVATE PENTRAFIL_SORGENTI="${PROJECT_SOURCE_DIR}" ${A_DEFINES})
    set_target_properties(${nome} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  endif()
endfunction()
