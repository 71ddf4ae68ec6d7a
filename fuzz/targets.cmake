# One line per fuzz target: qvx_fuzz_target(<file name without .cpp> LINK <libraries>)
