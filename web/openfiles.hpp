#pragma once
// The open-file limit. Every connection is a descriptor, and a process starts with a soft limit
// (often 1,024) far below the hard one the system allows (often 20,000 or more): the programs
// raise it at start, and the server's default connection cap follows from what they got.
#include <cstddef>

namespace talmir::wsgitest {

// Raises the soft open-file limit to the hard limit (as far as the kernel allows) and returns the
// soft limit in force afterwards. Called by the programs' main, not by the server: a library has
// no business changing limits of a process that embeds it.
std::size_t raise_open_file_limit();

// The soft open-file limit in force now.
std::size_t open_file_limit();

// Connections to keep at once with `open_files` descriptors: all of them but a reserve of 64 for
// everything else the process opens (the listening socket, the event loop's own descriptors, the
// standard streams, files the application and the window read), at least 1, and at most 16,384.
// The ceiling bounds memory: a connection waiting for its headers costs some 3 KiB (socket buffers
// aside), 48 MiB for all of them; one reading a body costs its buffer, which the bodies-held
// budget bounds.
std::size_t connections_for_open_files(std::size_t open_files);

}  // namespace talmir::wsgitest
