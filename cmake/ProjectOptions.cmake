# Flags shared by every target of the project. Float results must follow the
# stated arithmetic, so contraction into fused multiply-adds is off and no
# fast-math or host-specific code generation is used.
add_compile_options(-ffp-contract=off)

if(RUNNER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(RUNNER_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Warnings apply to the project's own targets only (third-party headers are
# included as system headers), so new warnings in our code fail CI.
add_library(runner_warnings INTERFACE)
target_compile_options(runner_warnings INTERFACE -Wall -Wextra)
if(RUNNER_WERROR)
  target_compile_options(runner_warnings INTERFACE -Werror)
endif()

add_library(runner_config INTERFACE)
if(RUNNER_MALLOC_PASSTHROUGH)
  target_compile_definitions(runner_config INTERFACE RUNNER_MALLOC_PASSTHROUGH=1)
endif()
