// A Go DLL (-buildmode=c-shared): cgo links it externally, through MinGW-w64 GCC, so its entry
// point is the MinGW-w64 run-time's DLL start-up, not the Go runtime's.
package main

import "C"

//export Answer
func Answer() C.int { return 42 }

func main() {}
