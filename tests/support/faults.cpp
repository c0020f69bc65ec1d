#include "support/faults.hpp"

#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qormml::harness {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t this_architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t this_architecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t this_architecture = 0;
#endif

constexpr std::uint32_t offset_of_call = offsetof(seccomp_data, nr);
constexpr std::uint32_t offset_of_architecture = offsetof(seccomp_data, arch);

// The two 32-bit halves of an argument, on a little-endian machine.
constexpr std::uint32_t low_half(int argument)
{
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(argument));
}
constexpr std::uint32_t high_half(int argument)
{
    return low_half(argument) + 4;
}

// The three kinds of instruction a filter needs: load a word of the call's
// description, compare it with a constant and skip ahead, give the answer.
sock_filter load(std::uint32_t offset)
{
    return {static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS), 0, 0, offset};
}

sock_filter jump(int test, std::uint32_t value, std::uint8_t if_true, std::uint8_t if_false)
{
    return {static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), if_true, if_false, value};
}

sock_filter give(std::uint32_t action)
{
    return {static_cast<std::uint16_t>(BPF_RET | BPF_K), 0, 0, action};
}

} // namespace

bool can_inject_faults()
{
    return this_architecture != 0;
}

bool loads_shared_libraries(const std::string& program)
{
    std::ifstream in(program, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        return false;
    }
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + static_cast<std::uint64_t>(i) * header.e_phentsize));
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) {
            return false;
        }
        if (segment.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

void inject_faults(const std::vector<Fault>& faults)
{
    // Each fault is one block that falls through to the next where the call
    // is another; jumps count the instructions they skip.
    std::vector<sock_filter> program{
        load(offset_of_architecture),
        jump(BPF_JEQ, this_architecture, 1, 0),
        give(SECCOMP_RET_ALLOW),
    };
    for (const Fault& fault : faults) {
        const sock_filter fail = give(SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(fault.error) & SECCOMP_RET_DATA));
        const auto call = static_cast<std::uint32_t>(fault.call);
        if (fault.argument < 0) {
            program.insert(program.end(), {load(offset_of_call), jump(BPF_JEQ, call, 0, 1), fail});
            continue;
        }
        const auto high = static_cast<std::uint32_t>(fault.at_least >> 32);
        const auto low = static_cast<std::uint32_t>(fault.at_least);
        program.insert(program.end(), {
                                          load(offset_of_call),
                                          jump(BPF_JEQ, call, 0, 6),
                                          load(high_half(fault.argument)),
                                          jump(BPF_JGT, high, 3, 0),
                                          jump(BPF_JEQ, high, 0, 3),
                                          load(low_half(fault.argument)),
                                          jump(BPF_JGE, low, 0, 1),
                                          fail,
                                      });
    }
    program.push_back(give(SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (!can_inject_faults() || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        _exit(125);
    }
}

} // namespace qormml::harness
