# Compiler strictness and sanitizer switches shared by every target.
add_library(kf_common INTERFACE)
target_compile_features(kf_common INTERFACE cxx_std_20)
target_compile_options(kf_common INTERFACE
    -Wall -Wextra -Wnon-virtual-dtor -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
target_compile_definitions(kf_common INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_DISABLE_DEPRECATED_BEFORE=0x060000 _FILE_OFFSET_BITS=64)

if(KF_WERROR)
    target_compile_options(kf_common INTERFACE -Werror)
    target_compile_definitions(kf_common INTERFACE _GLIBCXX_ASSERTIONS)
endif()

if(KF_SANITIZE)
    target_compile_options(kf_common INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(kf_common INTERFACE -fsanitize=address,undefined)
endif()
