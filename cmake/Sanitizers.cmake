if(RUX_SANITIZE)
  add_compile_options(-fsanitize=${RUX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${RUX_SANITIZE})
endif()
