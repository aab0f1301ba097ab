// Reaching main means the code-page check let the program run.
#include <cstdio>

int main() {
  std::puts("main ran");
  return 0;
}
