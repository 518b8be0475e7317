# The delta-latency benchmark also drives vantorel-cli.
target_compile_definitions(stream_latency_bench PRIVATE VANTOREL_CLI="$<TARGET_FILE:vantorel-cli>")
add_dependencies(stream_latency_bench vantorel-cli)
