// A run that only looks: it goes through every check of a night and says
// what it would do, but changes no file, takes no lease and waits for no one.
#pragma once

namespace zp {

/// Set once, before anything in the directory is looked at.
void start_looking_only();

/// True in a run that may change nothing.
bool looking_only();

}  // namespace zp
