// viewscript: the program's entry point; everything it does is in the KeloViewScript library.
#include "viewscript/Program.h"

int main(int argc, char** argv) { return KeloViewScript::RunProgram(argc, argv); }
