#include "backtrace.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// What the loaded objects tell about one code address. dladdr1 would answer this, but it moved
// into libc with a new symbol version in glibc 2.34, which would make the module need that glibc;
// dl_iterate_phdr has been in libc unchanged since glibc 2.2.4.
struct AddressInfo {
    const char* file = nullptr;    // the object's path; argv[0] for the main program
    std::uintptr_t file_base = 0;  // lowest address the object maps
    const char* symbol = nullptr;  // a dynamic symbol whose extent holds the address
    std::uintptr_t symbol_address = 0;
};

struct Lookup {
    std::uintptr_t address;
    AddressInfo info;
    bool found = false;
};

// Tables of the dynamic section hold addresses relocated by glibc's loader, or unrelocated offsets
// (read-only dynamic sections such as the vDSO's): an offset is recognisable by lying below
// the bias.
std::uintptr_t dynamic_address(std::uintptr_t value, std::uintptr_t bias) {
    return value < bias ? value + bias : value;
}

// Number of entries of the dynamic symbol table, from DT_HASH (its chain count) or, failing that,
// from DT_GNU_HASH (one past the last symbol that any bucket chain reaches).
std::size_t symbol_count(const std::uint32_t* hash, const std::uint32_t* gnu_hash) {
    if (hash != nullptr) return hash[1];
    if (gnu_hash == nullptr) return 0;
    const std::uint32_t bucket_count = gnu_hash[0];
    const std::uint32_t first_hashed = gnu_hash[1];
    const std::uint32_t bloom_words = gnu_hash[2];
    const auto* buckets = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const ElfW(Addr)*>(gnu_hash + 4) + bloom_words);
    const std::uint32_t* chains = buckets + bucket_count;
    std::uint32_t last = 0;
    for (std::uint32_t b = 0; b < bucket_count; ++b) last = std::max(last, buckets[b]);
    if (last < first_hashed) return first_hashed;
    while ((chains[last - first_hashed] & 1U) == 0) ++last;  // bit 0 ends a chain
    return last + 1;
}

// Finds the dynamic symbol of one object whose [value, value + size) holds the address.
void find_symbol(const dl_phdr_info* object, const ElfW(Dyn) * dynamic, Lookup& lookup) {
    const std::uintptr_t bias = object->dlpi_addr;
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const std::uint32_t* hash = nullptr;
    const std::uint32_t* gnu_hash = nullptr;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        const std::uintptr_t at = dynamic_address(d->d_un.d_ptr, bias);
        switch (d->d_tag) {
            case DT_SYMTAB:
                symbols = reinterpret_cast<const ElfW(Sym)*>(at);
                break;
            case DT_STRTAB:
                strings = reinterpret_cast<const char*>(at);
                break;
            case DT_HASH:
                hash = reinterpret_cast<const std::uint32_t*>(at);
                break;
            case DT_GNU_HASH:
                gnu_hash = reinterpret_cast<const std::uint32_t*>(at);
                break;
            default:
                break;
        }
    }
    if (symbols == nullptr || strings == nullptr) return;
    const std::size_t count = symbol_count(hash, gnu_hash);
    for (std::size_t i = 0; i < count; ++i) {
        const ElfW(Sym)& s = symbols[i];
        if (s.st_shndx == SHN_UNDEF || s.st_size == 0 || s.st_name == 0) continue;
        if (ELF64_ST_TYPE(s.st_info) == STT_TLS) continue;  // st_value is not an address
        const std::uintptr_t start = bias + s.st_value;
        if (lookup.address >= start && lookup.address - start < s.st_size) {
            lookup.info.symbol = strings + s.st_name;
            lookup.info.symbol_address = start;
            return;
        }
    }
}

int visit_object(dl_phdr_info* object, std::size_t, void* data) {
    auto& lookup = *static_cast<Lookup*>(data);
    const ElfW(Dyn)* dynamic = nullptr;
    bool holds = false;
    std::uintptr_t lowest = UINTPTR_MAX;
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            lowest = std::min(lowest, start & ~static_cast<std::uintptr_t>(segment.p_align - 1));
            if (lookup.address >= start && lookup.address - start < segment.p_memsz) holds = true;
        } else if (segment.p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
        }
    }
    if (!holds) return 0;
    lookup.found = true;
    lookup.info.file_base = lowest;
    lookup.info.file = object->dlpi_name != nullptr && object->dlpi_name[0] != '\0'
                           ? object->dlpi_name
                           : program_invocation_name;
    if (dynamic != nullptr) find_symbol(object, dynamic, lookup);
    return 1;  // stop: the address is in this object
}

// Absent when no loaded object maps the address.
bool describe_address(std::uintptr_t address, AddressInfo& info) {
    Lookup lookup{address, {}};
    dl_iterate_phdr(&visit_object, &lookup);
    info = lookup.info;
    return lookup.found;
}

}  // namespace

std::string capture_backtrace() {
    // PyPy 3.11's interpreter takes some seven native frames a Python call: a failure raised from
    // its glue a few calls deep reaches the C library's entry point within this.
    constexpr int kMaxFrames = 128;
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    std::string out;
    // Frame 0 is this function itself.
    for (int i = 1; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%4d: %p ", i - 1, frames[i]);
        out += line;
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        AddressInfo info;
        const bool found = describe_address(address, info);
        // Only a symbol whose extent holds the address names it: the nearest exported symbol
        // below a hidden function is somebody else's.
        if (found && info.symbol != nullptr) {
            out += demangle(info.symbol);
            std::snprintf(line, sizeof line, "+0x%zx",
                          static_cast<std::size_t>(address - info.symbol_address));
            out += line;
        } else if (found) {
            std::snprintf(line, sizeof line, "<unknown>+0x%zx",
                          static_cast<std::size_t>(address - info.file_base));
            out += line;
        } else {
            out += "<unknown>";
        }
        if (found && info.file != nullptr) {
            out += " in ";
            out += info.file;
        }
        out += '\n';
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace qirex
