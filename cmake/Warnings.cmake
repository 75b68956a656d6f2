# Our code links dorvas_warnings; third-party code never sees these flags.
add_library(dorvas_warnings INTERFACE)
target_compile_options(dorvas_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(DORVAS_WERROR)
  target_compile_options(dorvas_warnings INTERFACE -Werror)
endif()
