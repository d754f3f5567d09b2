// The binary's own file (dladdr / GetModuleHandleEx) and the data library
// relative to it.
#include "refhost/library_location.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

// Relative paths from the install's bin/ and lib/ folders to the data
// library, set by the build (cmake/Install.cmake).
#ifndef ZOV_LIBRARY_FROM_BINDIR
#define ZOV_LIBRARY_FROM_BINDIR "../share/zovwufzs"
#endif
#ifndef ZOV_LIBRARY_FROM_LIBDIR
#define ZOV_LIBRARY_FROM_LIBDIR ZOV_LIBRARY_FROM_BINDIR
#endif

namespace refhost {
namespace {

#if defined(_WIN32)
// The file of a loaded module in the narrow (ANSI) form that the rest of the
// reference host opens files with.
std::string module_file(HMODULE module) {
    std::wstring wide(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
        if (n == 0) return {};
        if (n < wide.size()) {
            wide.resize(n);
            break;
        }
        if (wide.size() >= 32768) return {};  // longer than any path the system accepts
        wide.resize(wide.size() * 2);
    }
    int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string path(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), path.data(), size, nullptr, nullptr);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}
#else
std::string program_file() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
#endif

bool holds_zovhelp(const std::filesystem::path& root) {
    std::error_code error;
    return std::filesystem::is_directory(root / "ZOVHELP", error);
}

}  // namespace

std::string binary_file(const void* anchor) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (anchor != nullptr &&
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(anchor), &module)) {
        return {};
    }
    return module_file(module);  // null: the program
#else
    if (anchor == nullptr) return program_file();
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
    // The program's own entry has an empty name (dli_fname is then argv[0],
    // which may be a bare name found through PATH).
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') return program_file();
    // A library's name is the path it was loaded by, possibly relative and
    // through links: resolve it to the file itself.
    char resolved[PATH_MAX];
    if (realpath(map->l_name, resolved) != nullptr) return resolved;
    return map->l_name;
#endif
}

std::string binary_directory(const void* anchor) {
    std::string path = binary_file(anchor);
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, std::max<size_t>(slash, 1));
}

std::vector<std::string> library_root_candidates(const void* anchor) {
    return library_root_candidates_in(binary_directory(anchor));
}

std::vector<std::string> library_root_candidates_in(const std::string& folder) {
    if (folder.empty()) return {};
    std::filesystem::path directory = folder;
    std::vector<std::string> candidates;
    for (const char* relative : {ZOV_LIBRARY_FROM_BINDIR, ZOV_LIBRARY_FROM_LIBDIR}) {
        std::string candidate = (directory / relative).lexically_normal().generic_string();
        if (candidates.empty() || candidates.back() != candidate) candidates.push_back(candidate);
    }
    candidates.push_back((directory / "data").generic_string());
    return candidates;
}

std::string default_library_root(const void* anchor) { return default_library_root_in(binary_directory(anchor)); }

std::string default_library_root_in(const std::string& folder) {
    std::vector<std::string> candidates = library_root_candidates_in(folder);
    if (candidates.empty()) return {};
    for (const std::string& candidate : candidates) {
        if (holds_zovhelp(candidate)) return candidate;
    }
    return candidates.front();
}

}  // namespace refhost
