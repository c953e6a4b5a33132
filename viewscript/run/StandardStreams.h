// viewscript: the program's own lines on its standard output and standard error.
//
// They go through stdio, the streams Python's start-up and the C libraries write to as well, and
// not through iostreams: the program includes no <iostream>, whose objects and locale set-up
// would cost every start (a plain `-c pass` run among them) its time and pages. Each line is
// written whole, so that a message is never interleaved with another process's output.
// Standard output is buffered: FlushStandardOutput (Interpreter.h) reports a failed write.
#pragma once

#include <cstdio>
#include <string_view>

namespace KeloViewScript {

inline void PrintOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

inline void PrintError(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace KeloViewScript
