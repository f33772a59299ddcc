// Model files for the Windows tests, made on first use in the scratch folder
// by the project's own mesh generator and preprocessor.
#pragma once
#include <string>

// A coloured surface of about 40000 points: "small.lv".
const std::string& smallModel();
// About 4.5 million points in as many tiny fragments as it takes, so that
// every frame, even the coarsest, takes long: "big.lv".
const std::string& bigModel();
// A file that exists but is no hierarchy file: "bad.lv".
const std::string& badModel();
// Writes `name` in the scratch folder from the given bytes; its path.
std::string scratchFile(const std::string& name, const std::string& bytes);
void removeTestModels();
