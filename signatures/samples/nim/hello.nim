# A Nim program: Nim writes C and MinGW-w64 GCC compiles and links it.
echo "hello"
