// Where a program or shared library of this project finds its files: its own
// file, the module beside it, and the default data library (the folder that
// holds ZOVHELP/).
//
// The data library is looked for relative to the binary that asks, never to
// the working directory, so an installed program works from anywhere and a
// shared library (which may be loaded by a program installed elsewhere) finds
// the library of its own installation. The build tree lays its files out as an
// installation does (build/<preset>/bin beside build/<preset>/share/zovwufzs),
// so the same search serves both.
#pragma once

#include <string>
#include <vector>

namespace refhost {

// The file of the binary (program or shared library) that holds the address
// anchor, as an absolute path with '/' separators; the running program's file
// when anchor is null. Empty when the system cannot tell.
std::string binary_file(const void* anchor = nullptr);

// The folder of that binary; empty when unknown (never a guess such as ".",
// which would name whatever folder is current when it is used).
std::string binary_directory(const void* anchor = nullptr);

// The folders where the data library is looked for, in search order, for the
// binary that holds anchor (the running program when null):
//   1. <binary folder>/../share/zovwufzs   the installed layout, from bin/
//   2. the same from the library folder     (lib/ or lib/<multiarch>/) when
//                                           the installation's lib/ differs
//   3. <binary folder>/data                 a data library laid beside it
// (1 and 2 follow the install directories the build was configured with.)
std::vector<std::string> library_root_candidates(const void* anchor = nullptr);

// The first candidate that holds a ZOVHELP folder; when none does, the first
// candidate, so that an error names where the library was expected. Empty
// when the binary's folder is unknown.
std::string default_library_root(const void* anchor = nullptr);

// The same for a binary in folder (a shared library that resolved its own
// folder once, when it was loaded).
std::vector<std::string> library_root_candidates_in(const std::string& folder);
std::string default_library_root_in(const std::string& folder);

}  // namespace refhost
