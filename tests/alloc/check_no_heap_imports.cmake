# Reads the built library's dynamic symbol table: it must not import any
# allocation function, so no path of it, tested or not, can reach the heap.
#   cmake -DLIBRARY=<file> -DNM=<nm> -P check_no_heap_imports.cmake
execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

# The C allocator, operator new (_Znw*, _Zna*), exceptions (which allocate
# their object), and the system calls below malloc.
set(heap_pattern
  "^(malloc|calloc|realloc|reallocarray|free|aligned_alloc|posix_memalign|memalign|valloc|pvalloc|strdup|strndup|asprintf|vasprintf|open_memstream|_Znw.*|_Zna.*|__cxa_allocate_exception|mmap|mmap64|sbrk|brk)$")

set(imports "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[A-Za-z] +([^ @]+)")
    set(name "${CMAKE_MATCH_1}")
    list(APPEND imports "${name}")
    if(name MATCHES "${heap_pattern}")
      message(FATAL_ERROR "${LIBRARY} imports ${name}")
    endif()
  endif()
endforeach()
message(STATUS "no allocation function among the imports: ${imports}")
