/* A console program: its entry point is the MinGW-w64 run-time's console start-up. */
#include <stdio.h>

int main(void) {
    puts("hello");
    return 0;
}
