// zovrun's output: standard output, or a named file that is replaced only
// when the run succeeds. The bytes go to a new file beside the target, in the
// same folder, which commit() renames onto the target; until then the target
// is untouched, and a failed or interrupted run removes the new file.
#pragma once

#include <cstdio>
#include <string>

namespace zovrun {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the new file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Standard output for "" and "-"; else creates the new file beside
    // target. False with *why when it cannot be created.
    bool open(const std::string& target, std::string* why);
    std::FILE* file() const { return file_; }
    bool to_stdout() const { return temporary_.empty(); }
    // Flushes the new file to the disk, closes it and renames it onto the
    // target. False with *why (and the new file removed) when any step fails.
    bool commit(std::string* why);

    // The target's name, and the new file's (empty for standard output).
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }

private:
    void discard();

    std::FILE* file_ = stdout;
    std::string target_;
    std::string temporary_;
};

}  // namespace zovrun
