// swap_launcher NEW_BUILD PROGRAM: started by the daemon right before it
// ends; replaces PROGRAM with NEW_BUILD once the daemon has gone and starts
// it again.
#include <cstdio>

#include "swap.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: swap_launcher NEW_BUILD PROGRAM\n");
    return 2;
  }
  SwapRequest request;
  request.newBuild = argv[1];
  request.target = argv[2];
  const std::string error = SwapAndRestart(request);
  if (error.empty()) return 0;
  std::fprintf(stderr, "swap_launcher: %s\n", error.c_str());
  return 1;
}
