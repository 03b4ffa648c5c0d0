// The smallest Go program: the entry point is the Go runtime's own, whatever main does.
package main

func main() {
	println("hello")
}
