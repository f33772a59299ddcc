// An output file that appears under its name only when complete: it is
// written to a temporary in the same folder and moved over the target at
// commit, so a failed or killed run never leaves a partial file behind nor
// destroys an earlier one. A symbolic link is followed, so its target is
// replaced; an existing FIFO or device is written into directly.
//
// Where the file system has no unnamed files, the temporary is named
// .NAME.tmpPID.N.HOST and a killed run leaves it: opening an output lists
// its folder (once a process) and removes the temporaries for the same
// target that this machine's gone processes left. Another machine's are
// never judged, as its process ids say nothing here. On Windows the
// temporary is deleted when its writer ends, killed or not.
//
// Each function that fails leaves errno at the system's reason (on Windows
// too, translated), which the programs add to their messages.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct OutputFile;

OutputFile* openOutputFile(const char* path);  // null when it cannot be created
bool writeOutputFile(OutputFile* file, const void* data, size_t size);
// Tells the system how many bytes the file will get, so that it sets the
// space aside at once: writes into reserved space cost far less than writes
// that grow the file. Only a hint; the file's size still follows the writes.
void reserveOutputFile(OutputFile* file, uint64_t size);
// Closes and moves the file into place; on failure the temporary is removed.
// Frees the handle either way.
bool commitOutputFile(OutputFile* file);
void discardOutputFile(OutputFile* file);

// True when both names exist and are one file, however spelt (links, other
// paths, hard links): an output that would overwrite an input.
bool sameFile(const char* a, const char* b);

// The system's reason for the failure errno holds, for a message.
inline const char* systemReason(int error) { return error ? std::strerror(error) : "no reason given by the system"; }
