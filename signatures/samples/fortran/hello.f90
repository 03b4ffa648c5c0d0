! A Fortran console program: gfortran links the MinGW-w64 run-time's console start-up.
program hello
  print *, 'hello'
end program hello
