# One line per fuzz target: qvx_fuzz_target(<file name without .cpp> LINK <libraries>)
qvx_fuzz_target(fuzz_svec_record LINK qvx-core-static)
qvx_fuzz_target(fuzz_var_path LINK qvx-core-static)
qvx_fuzz_target(fuzz_text_intake LINK qvx-core-static)
