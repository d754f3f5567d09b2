// zovrun's output: standard output, or the target named by --output, which
// is changed only when the run succeeds wherever that can be done.
//
// What the target is decides how it is written:
// - A new name, or a regular file: the bytes go to a new file in the target's
//   folder (a hidden one named after it, see temporary_name()), which commit()
//   flushes to the disk and renames onto the target. Until then the target is
//   untouched; a failed or interrupted run removes the new file. A replaced
//   file keeps its mode, and its owner and group: where the process may not
//   give them to a new file (a file of another user), or where the file has
//   other hard links, commit() copies the bytes into the file itself instead,
//   which keeps the owner, the mode and the links but is not atomic; a file
//   that cannot be written that way either is refused by open().
// - A symbolic link is followed (to its last link): the file it names is the
//   target, replaced in its own folder; the link stays.
// - A character device, a FIFO or a socket is opened and written directly:
//   no new file; a failed run leaves there what it wrote.
// - A folder or a block device is refused by open(), before any input is
//   read.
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

    // Standard output for "" and "-"; else prepares target as described
    // above. False with *why when it cannot be written.
    bool open(const std::string& target, std::string* why);
    std::FILE* file() const { return file_; }
    bool to_stdout() const { return kind_ == Kind::standard_output; }
    // Whether a failed run leaves the target as it was (the output goes to a
    // new file first).
    bool keeps_target() const { return kind_ == Kind::replaced || kind_ == Kind::copied_in; }
    // Flushes and closes the output and, for a new file, puts it in place.
    // False with *why (and the new file removed) when any step fails. For
    // standard output it only flushes.
    bool commit(std::string* why);

    // The target's name as given, and the new file's name (empty without
    // one).
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }

    // The new file's name for a target called name (without its folder), in
    // a folder whose names may be name_max bytes long: ".NAME.zovrun-PID.tmp",
    // with "-N" after the PID on the Nth retry, and NAME cut short (at a
    // character boundary) where the whole would be too long.
    static std::string temporary_name(const std::string& name, long process_id, int attempt, size_t name_max);

private:
    enum class Kind {
        standard_output,
        replaced,   // a new file renamed onto the target
        copied_in,  // a new file copied into the target
        direct,     // the target itself (a device, a FIFO, a socket)
    };
    bool create_temporary(const std::string& folder, const std::string& name, std::string* why);
    bool copy_in(std::string* why);
    void discard();

    Kind kind_ = Kind::standard_output;
    std::FILE* file_ = stdout;
    std::string target_;
    std::string folder_;     // the folder of the file replaced, "" for the working one
    std::string name_;       // the name of the file replaced in it
    std::string temporary_;  // the new file's name in folder_
    int folder_fd_ = -1;     // folder_, open (POSIX)
    int target_fd_ = -1;     // the target, open for copy_in (POSIX)
};

}  // namespace zovrun
