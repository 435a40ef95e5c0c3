# One warning set for the whole project.
add_library(pentrafil_avvisi INTERFACE)
if(MSVC)
  target_compile_options(pentrafil_avvisi INTERFACE /W4 /permissive- /utf-8)
  if(PENTRAFIL_WERROR)
    target_compile_options(pentrafil_avvisi INTERFACE /WX)
  endif()
else()
  target_compile_options(pentrafil_avvisi INTERFACE
    -Wall -Wextra -Wpedantic -Wimplicit-fallthrough -Wnon-virtual-dtor
    $<$<CXX_COMPILER_ID:GNU>:-Wmissing-declarations>
    # GCC 12 reports -Wrestrict inside std::string at -O3 where there is no
    # overlap (a known false positive of that release).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
  if(PENTRAFIL_WERROR)
    target_compile_options(pentrafil_avvisi INTERFACE -Werror)
  endif()
endif()

# Sanitizer builds (scripts/prova_sanitizer.sh): a finding stops the program,
# so that it fails its test instead of printing and going on.
# GCC's -Wmaybe-uninitialized reports false positives inside the standard
# library once the sanitizers instrument it (std::function within std::regex),
# so the sanitizer builds leave that one warning out.
if(PENTRAFIL_SANITIZER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
if(PENTRAFIL_SANITIZER STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(PENTRAFIL_SANITIZER STREQUAL "tsan")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(PENTRAFIL_SANITIZER)
  message(FATAL_ERROR "PENTRAFIL_SANITIZER is asan, tsan or empty, not ${PENTRAFIL_SANITIZER}")
endif()
