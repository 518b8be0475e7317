# The detector benchmark also calls the tensor library itself (its own timing),
# beyond the functions the application loads on first use.
target_link_libraries(qdetect_bench PRIVATE llama_llama llama_ggml llama_ggml-base)
