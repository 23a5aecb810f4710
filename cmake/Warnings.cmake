# Warnings for our own code (outside headers are included as system headers).
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
