// Baseline for start-up: prints the bytes of a file given at build time as
// fast as a C++ program can (one write of a static text read at start).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream f(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  std::fwrite(s.data(), 1, s.size(), stdout);
  return 0;
}
