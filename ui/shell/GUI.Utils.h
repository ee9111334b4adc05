#pragma once

#include <string>

// Message boxes of the program, captioned "Brimlet"; texts are always shown as plain text.
void ShowErrorMessage(const std::string& text);
