#pragma once
// Where a run's images go: <home>/Documents/Vantoro/cameo-cards/<UUID>, a new
// folder for every run.

#include <filesystem>
#include <string>

namespace cameo {

// The current user's home folder from the user database (not $HOME, which
// the host's environment may not set or may set to something else).
// Throws std::runtime_error when the user has no entry.
std::filesystem::path homeFolderOfCurrentUser();

// A random (version 4) UUID in upper case, from the system's random source.
std::string randomUuid();

// Creates home/Documents/Vantoro/cameo-cards/<fresh UUID> with every missing
// folder above it; folders that exist already, or that a concurrent run has
// just made, are accepted; the UUID folder itself must be new. Throws
// std::filesystem::filesystem_error, also when fresh names keep colliding.
std::filesystem::path createOutputFolder(const std::filesystem::path& home);

}  // namespace cameo
