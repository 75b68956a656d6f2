# Our code links dorvas_warnings; third-party code never sees these flags.
add_library(dorvas_warnings INTERFACE)
target_compile_options(dorvas_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(DORVAS_WERROR)
  target_compile_options(dorvas_warnings INTERFACE -Werror)
endif()

# The product's own libraries link dorvas_product. In the test build (scripts/build --test) they are compiled
# optimised while the tests stay at -O0: gcc finds -Wmaybe-uninitialized only through the optimiser's flow
# analysis (six warnings of the optimised build were invisible at -O0 and -Og), so the build that gates
# warnings must optimise the code it gates; the tests then also run the faster code.
option(DORVAS_OPTIMISE_PRODUCT "Compile the product's libraries at -O2 whatever the build type" OFF)
add_library(dorvas_product INTERFACE)
target_link_libraries(dorvas_product INTERFACE dorvas_warnings)
if(DORVAS_OPTIMISE_PRODUCT)
  target_compile_options(dorvas_product INTERFACE -O2)
endif()
