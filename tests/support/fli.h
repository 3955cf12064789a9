// Builds small FLI animations in code: chunks, frames, the file header.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support::fli {

std::string bytes(std::initializer_list<int> list);
std::string chunk(int type, const std::string& data);
std::string frame(const std::vector<std::string>& chunks);
// A file of `frames` frames (plus the ring frame, which the records include).
std::string animation(int frames, const std::vector<std::string>& records);
// A line delta that copies the given bytes to (x, y) of one line.
std::string put(int x, int y, const std::string& colours);
// A 64-level palette chunk for all 256 colours, component i = (i + value) mod 64.
std::string palette_chunk(int value);
// Three frames that only change parts of the picture, so that each one builds on
// the last; the ring frame wipes the screen back to frame 1's start.
std::string partial_animation();

}  // namespace testing_support::fli
