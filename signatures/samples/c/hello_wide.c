/* A wide-character console program (-municode): the run-time's wmain start-up. */
#include <stdio.h>

int wmain(void) {
    puts("hello");
    return 0;
}
