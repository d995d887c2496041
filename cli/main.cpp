#include <cstdio>

int main() {
  std::puts("quorvane-monitor");
  return 0;
}
