// What each operating system's half of the file helpers gives the common
// part (platform/files.cpp). Internal to platform/.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "sh4/types.h"

namespace vexil::files_os {

// 64-bit positions of a C stream: fseek and ftell with 64-bit offsets.
bool seek(std::FILE* f, s64 offset, int whence);
s64 tell(std::FILE* f);

// A new, empty file beside target under a name no other file has, opened for
// binary writing; null when none could be made.
std::FILE* create_temp(const std::filesystem::path& target, std::filesystem::path& temp);
// The stream's bytes on the disk (the stream itself is already flushed).
bool sync_file(std::FILE* f);
// Renames from onto to, replacing to when it exists.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes a rename inside folder durable where the system needs it.
void sync_folder(const std::filesystem::path& folder);

// The quiet operations: each returns the empty string or the reason.
struct TempCopy {
  std::filesystem::path path;  // empty on failure
  std::string reason;
};
// Writes, syncs and closes a new temporary file beside target holding data.
TempCopy write_temp_copy(const std::filesystem::path& target, const void* data, size_t size);
void remove_temp(const std::filesystem::path& temp);
// Renames temp onto target; without replace, an existing target is kept
// and the rename refused.
std::string rename_into_place(const std::filesystem::path& temp,
                              const std::filesystem::path& target, bool replace);

// read_file_exact without its last check: reads up to size bytes into buffer
// and says how many came (ok even when the file ended early).
ReadExactResult read_up_to(const std::filesystem::path& path, void* buffer, size_t size,
                           size_t& got);

}  // namespace vexil::files_os
