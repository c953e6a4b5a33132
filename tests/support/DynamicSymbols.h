// Test support: the symbols a shared library exports, as `nm -D --defined-only` lists them.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace KeloTest {

struct DynamicSymbol {
  std::string type;  // nm's letter: T, W, V, B, D, R, ... and u for a GNU unique symbol
  std::string name;  // as linked, or as a C++ declaration when read demangled
};

// Every symbol the library at `path` defines in its dynamic symbol table (or, with
// `dynamicOnly` false, in its full symbol table, hidden and local symbols included). Empty when
// nm cannot run or read the file.
inline std::vector<DynamicSymbol> DefinedDynamicSymbols(const std::string& path, bool demangled,
                                                        bool dynamicOnly = true) {
  std::vector<DynamicSymbol> symbols;
  const std::string command = std::string("nm ") + (dynamicOnly ? "-D " : "") + "--defined-only " +
                              (demangled ? "-C " : "") + "'" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  pclose(pipe);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address;
    DynamicSymbol symbol;
    fields >> address >> symbol.type;
    std::getline(fields >> std::ws, symbol.name);  // a demangled name has spaces
    if (!symbol.name.empty()) symbols.push_back(symbol);
  }
  return symbols;
}

}  // namespace KeloTest
