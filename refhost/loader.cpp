// Loading a module file and finding its two exports.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "refhost/refhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace refhost {
namespace {

#if defined(_WIN32)
// Reads the last system error before any other call can replace it, cuts trailing line breaks, and
// falls back to "error " plus the decimal code when the system has no text.
std::string last_error_text() {
    DWORD code = GetLastError();
    char* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so it must be released
    // with LocalFree.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = text != nullptr ? text : "";
    if (text != nullptr) LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    if (result.empty()) result = "error " + std::to_string(code);
    return result;
}
#endif

}  // namespace

std::unique_ptr<Module> Module::load(const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "the module's file is not known (the program's own folder cannot be told)";
        return nullptr;
    }
    // The module object exists before the library is loaded, so every early return destroys it.
    // Before a handle is stored, the destructor frees nothing; after that, it unloads the file
    // again.
    std::unique_ptr<Module> module(new Module);
    module->path_ = path;
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        *error = path + ": " + last_error_text();
        return nullptr;
    }
    module->handle_ = handle;
    module->mcn_main = reinterpret_cast<McnMain>(reinterpret_cast<void*>(GetProcAddress(handle, "mcn_main")));
    module->hxvercn1 = reinterpret_cast<Hxvercn1>(reinterpret_cast<void*>(GetProcAddress(handle, "hxvercn1")));
#else
    // RTLD_NOW resolves every symbol during the load, so an unresolved reference fails here rather
    // than at the first call. RTLD_LOCAL keeps the module's symbols out of later lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        *error = text != nullptr ? text : path + ": cannot be loaded";
        return nullptr;
    }
    module->handle_ = handle;
    module->mcn_main = reinterpret_cast<McnMain>(dlsym(handle, "mcn_main"));
    module->hxvercn1 = reinterpret_cast<Hxvercn1>(dlsym(handle, "hxvercn1"));
#endif
    // Both exports are required. When both are missing, only mcn_main is named.
    if (module->mcn_main == nullptr || module->hxvercn1 == nullptr) {
        *error = path + ": the module does not export " +
                 (module->mcn_main == nullptr ? "mcn_main" : "hxvercn1");
        return nullptr;
    }
    return module;
}

Module::~Module() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

std::string executable_directory() {
    return binary_directory(nullptr);
}

std::string default_module_path() {
    const std::string directory = executable_directory();
    if (directory.empty()) return {};  // Module::load says why
#if defined(_WIN32)
    return directory + "/zovwufzs.dll";
#else
    return directory + "/libzovwufzs.so";
#endif
}

Module& default_module() {
    // This is a function-local static, so the load happens once, on the first call, and the module
    // stays loaded until the process exits. A failed load aborts rather than returning a module
    // without exports.
    static std::unique_ptr<Module> module = [] {
        std::string error;
        std::unique_ptr<Module> loaded = Module::load(default_module_path(), &error);
        if (!loaded) {
            std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return *module;
}

}  // namespace refhost
