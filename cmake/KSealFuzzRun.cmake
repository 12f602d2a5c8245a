# One repeatable exploration of a fuzz target: empty work folder, fixed seed, fixed number of runs.
# cmake -DFUZZER=exe -DWORK=dir -DCORPUS=dir -DSEED=n -DRUNS=n -DSECONDS=n -P KSealFuzzRun.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${FUZZER} -seed=${SEED} -runs=${RUNS} -max_total_time=${SECONDS}
    -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 ${WORK} ${CORPUS}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed: ${result}")
endif()
