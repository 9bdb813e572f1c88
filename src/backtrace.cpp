#include "backtrace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qirex {

bool backtrace_enabled() noexcept {
    // 0 = not read yet, 1 = off, 2 = on. Racing first reads compute the same answer.
    static std::atomic<int> state{0};
    int s = state.load(std::memory_order_relaxed);
    if (s == 0) {
        const char* value = std::getenv("QIREX_BACKTRACE");
        s = (value != nullptr && std::strcmp(value, "0") != 0) ? 2 : 1;
        state.store(s, std::memory_order_relaxed);
    }
    return s == 2;
}

namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

std::string capture_backtrace() {
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    std::string out;
    // Frame 0 is this function itself.
    for (int i = 1; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%4d: %p ", i - 1, frames[i]);
        out += line;
        Dl_info info{};
        ElfW(Sym)* symbol = nullptr;
        const bool found = dladdr1(frames[i], &info, reinterpret_cast<void**>(&symbol),
                                   RTLD_DL_SYMENT) != 0;
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        // dladdr names the nearest exported symbol below the address, which for a hidden
        // function is somebody else's: trust the name only inside that symbol's extent.
        if (found && info.dli_sname != nullptr && symbol != nullptr &&
            address < reinterpret_cast<std::uintptr_t>(info.dli_saddr) + symbol->st_size) {
            out += demangle(info.dli_sname);
            std::snprintf(line, sizeof line, "+0x%zx",
                          static_cast<std::size_t>(
                              address - reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
            out += line;
        } else if (found && info.dli_fbase != nullptr) {
            std::snprintf(line, sizeof line, "<unknown>+0x%zx",
                          static_cast<std::size_t>(
                              address - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
            out += line;
        } else {
            out += "<unknown>";
        }
        if (found && info.dli_fname != nullptr) {
            out += " in ";
            out += info.dli_fname;
        }
        out += '\n';
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace qirex
