// A C++ console program: the same run-time start-up as C, with the C++ run-time linked in.
#include <iostream>

int main() {
    std::cout << "hello\n";
    return 0;
}
