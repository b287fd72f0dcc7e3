// Where a window program's answers to its command line go: it has no console of its own.
#pragma once

#include <string>

enum class TextStream { Output, Error };

// Writes `text` (UTF-8, lines ended by "\n") where the one who started the
// program sees it: the standard output or error it was given (a pipe, a
// file, a console), else the console of the program that started it, else a
// message box under the program's name.
void TellUser(const std::string& text, TextStream stream);
