// The program's command line: the flags (-start, -exit, -assume, -ext,
// -plugin) on the first pass, the preset and the files to queue on the
// second, and the inverse that joins the program's arguments into the one
// text the passes split. Called on the start-up thread only.
#pragma once

#include <string>
#include <vector>

// Reads the command text. Pass 0 takes the flags into App(); pass 1 loads
// -preset (read first, so that an unreadable preset keeps the values) and
// queues the files, relative names being names in the start folder.
// Returns the number of files queued on pass 1, else 0.
int ParseCommandLine(const char* text, int pass);
// The program's arguments as one command text that ParseCommandLine splits
// back into exactly these arguments: each is written bare when it holds no
// blank or quote, else quoted with Q.
std::string JoinCommandLine(const std::vector<std::string>& args);
