// A host that uses the library the way a Windows application does: it loads
// the module at run time, resolves the three exported names and calls them
// through function pointers of the standard calling convention.  On 32-bit x86
// every call goes through a thunk that records the stack pointer before the
// arguments are pushed and after the call returns: the callee must have removed
// exactly its arguments.  After each call the x87 tag word must say "all
// registers empty", which a kernel that left MMX state behind would break.
// The thunk also moves the stack pointer by 0, 4, 8 or 12 bytes from a 16-byte
// boundary, a different amount on each call: a 32-bit Windows caller promises
// only 4-byte alignment, and the library must decode alike with any of them.
//
// Usage: kavomad2_pcm_host [--repeat N] [--expect expected-pcm.txt] OUTDIR STREAM.bit...
//   Decodes each stream frame by frame from its first byte (after status 0 it
//   continues at input, otherwise it stops), writes OUTDIR/NAME.pcm (16-bit
//   little-endian, interleaved) and prints
//     NAME end frames=F stop=end|need_data|... pcm_bytes=B sha256=HEX
//   Before that, two threads decode every stream at once (their PCM must equal
//   the single-threaded PCM), and afterwards the library is unloaded, loaded
//   again and must decode the first stream as before.
//   With --repeat N it then decodes each stream N more times from memory and
//   prints the time per pass.  With --expect, each stream's line must equal the
//   stream's "end" line of that file.  Exit status 0 when every call kept the
//   stack and the FPU state intact and every expected line matched, 1 otherwise.
//
// On Linux the same program loads libkavomad2.so with dlopen, so that the PCM
// of both builds comes from identical host code.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kavomad2.h"
#include "support/sha256.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32) && !defined(_WIN64)
#define HOST_CALL __stdcall
#else
#define HOST_CALL
#endif

using init_fn = std::int32_t(HOST_CALL*)(decoder_state*, frame_header*);
using decode_fn = std::int32_t(HOST_CALL*)(decode_io*, decoder_state*, frame_header*);
using exit_fn = void(HOST_CALL*)(decoder_state*);

struct library {
    void* module = nullptr;
    init_fn init = nullptr;
    decode_fn decode = nullptr;
    exit_fn exit = nullptr;
};

std::atomic<int> g_faults{0};

#if defined(__i386__)
std::atomic<std::int32_t> g_calls{0};

// Calls fn with up to three pointer arguments pushed right to left and returns
// its result; *stack_delta receives esp after the call minus esp before the
// pushes (0 when the callee removed its nargs arguments).  Before the pushes
// esp is taken down to a 16-byte boundary and then `skew` bytes below it.  The
// stack pointer is restored from a callee-saved register, so a wrong
// convention is reported instead of corrupting this frame.
std::int32_t call_skewed(void* fn, int nargs, void* a, void* b, void* c, std::int32_t skew, std::int32_t* stack_delta) {
    std::int32_t result;
    std::int32_t delta = skew;
    void* args[3] = {a, b, c};
    void** argp = args;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl %%edi, %%esp\n\t"
        "movl %%esp, %%edi\n\t"  // esp before the pushes
        "cmpl $3, %%ecx\n\t"
        "jb 1f\n\t"
        "pushl 8(%%edx)\n"
        "1:\n\t"
        "cmpl $2, %%ecx\n\t"
        "jb 2f\n\t"
        "pushl 4(%%edx)\n"
        "2:\n\t"
        "cmpl $1, %%ecx\n\t"
        "jb 3f\n\t"
        "pushl 0(%%edx)\n"
        "3:\n\t"
        "call *%%ebx\n\t"
        "subl %%esp, %%edi\n\t"
        "negl %%edi\n\t"  // 0 when the callee removed its arguments
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "+D"(delta), "+c"(nargs), "+d"(argp)
        : "b"(fn)
        : "esi", "memory", "cc");
    *stack_delta = delta;
    return result;
}

// call_skewed with the skew of the next call: 0, 4, 8, 12, 0, ...
std::int32_t call_checked(void* fn, int nargs, void* a, void* b, void* c, std::int32_t* stack_delta) {
    const std::int32_t skew = 4 * (g_calls.fetch_add(1, std::memory_order_relaxed) & 3);
    return call_skewed(fn, nargs, a, b, c, skew, stack_delta);
}

// x87 tag word: 0xFFFF when every register is empty.
unsigned fpu_tag_word() {
    struct {
        std::uint32_t control, status, tag, rest[4];
    } env{};
    asm volatile("fnstenv %0\n\tfldcw %0" : "=m"(env) : : "memory");
    return env.tag & 0xFFFFu;
}

void check_after_call(const char* what, std::int32_t delta) {
    if (delta != 0) {
        std::printf("FAULT: %s left the stack pointer off by %d bytes\n", what, static_cast<int>(delta));
        ++g_faults;
    }
    const unsigned tag = fpu_tag_word();
    if (tag != 0xFFFFu) {
        std::printf("FAULT: %s returned with x87/MMX registers in use (tag word %04x)\n", what, tag);
        ++g_faults;
        asm volatile("emms");
    }
}

// Proof that the checks above catch what they look for: a function of the
// caller-cleans convention leaves the arguments on the stack, MMX code
// without emms leaves the tag word non-empty, and the four skews put the
// callee's arguments at four different offsets from a 16-byte boundary.
extern "C" __attribute__((noinline, cdecl)) std::int32_t probe_cdecl(void*, void*) { return 1; }
extern "C" __attribute__((noinline, stdcall)) std::int32_t probe_stdcall(void*, void*) { return 2; }
extern "C" __attribute__((noinline, stdcall)) std::int32_t probe_alignment(void* a) {
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(&a) & 15);
}
extern "C" __attribute__((noinline)) void probe_mmx_dirty() { asm volatile("pxor %%mm0, %%mm0" ::: "mm0"); }

bool checks_work() {
    std::int32_t d_std = 1, d_c = 1;
    const std::int32_t r_std =
        call_checked(reinterpret_cast<void*>(&probe_stdcall), 2, nullptr, nullptr, nullptr, &d_std);
    const std::int32_t r_c = call_checked(reinterpret_cast<void*>(&probe_cdecl), 2, nullptr, nullptr, nullptr, &d_c);
    const unsigned clean = fpu_tag_word();
    probe_mmx_dirty();
    const unsigned dirty = fpu_tag_word();
    asm volatile("emms");
    unsigned offsets = 0;  // bit k: arguments seen at offset 4 k
    for (std::int32_t skew = 0; skew < 16; skew += 4) {
        std::int32_t d = 1;
        const std::int32_t at =
            call_skewed(reinterpret_cast<void*>(&probe_alignment), 1, nullptr, nullptr, nullptr, skew, &d);
        if (d == 0) offsets |= 1u << (at / 4);
    }
    const bool ok =
        r_std == 2 && d_std == 0 && r_c == 1 && d_c == -8 && clean == 0xFFFFu && dirty != 0xFFFFu && offsets == 15u;
    if (!ok) {
        std::printf("self-check failed: stdcall %d/%d, cdecl %d/%d, tag words %04x %04x, argument offsets %x\n",
                    static_cast<int>(r_std), static_cast<int>(d_std), static_cast<int>(r_c), static_cast<int>(d_c),
                    clean, dirty, offsets);
    }
    return ok;
}

std::int32_t call_init(const library& lib, decoder_state* st, frame_header* h) {
    std::int32_t delta = 0;
    const std::int32_t r = call_checked(reinterpret_cast<void*>(lib.init), 2, st, h, nullptr, &delta);
    check_after_call("KavoMPEGAudioDecode2Init", delta);
    return r;
}
std::int32_t call_decode(const library& lib, decode_io* io, decoder_state* st, frame_header* h) {
    std::int32_t delta = 0;
    const std::int32_t r = call_checked(reinterpret_cast<void*>(lib.decode), 3, io, st, h, &delta);
    check_after_call("KavoMPEGAudioDecode2", delta);
    return r;
}
void call_exit(const library& lib, decoder_state* st) {
    std::int32_t delta = 0;
    call_checked(reinterpret_cast<void*>(lib.exit), 1, st, nullptr, nullptr, &delta);
    check_after_call("KavoMPEGAudioDecode2Exit", delta);
}
#else
bool checks_work() { return true; }
std::int32_t call_init(const library& lib, decoder_state* st, frame_header* h) { return lib.init(st, h); }
std::int32_t call_decode(const library& lib, decode_io* io, decoder_state* st, frame_header* h) {
    return lib.decode(io, st, h);
}
void call_exit(const library& lib, decoder_state* st) { lib.exit(st); }
#endif

bool load(library& lib) {
#if defined(_WIN32)
    HMODULE m = LoadLibraryA("kavomad2.dll");
    if (m == nullptr) {
        std::printf("LoadLibrary(kavomad2.dll) failed: error %lu\n", static_cast<unsigned long>(GetLastError()));
        return false;
    }
    auto sym = [m](const char* name) { return reinterpret_cast<void*>(GetProcAddress(m, name)); };
    lib.module = m;
#else
    void* m = dlopen(KAVOMAD2_HOST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) {
        std::printf("dlopen(%s) failed: %s\n", KAVOMAD2_HOST_LIBRARY, dlerror());
        return false;
    }
    auto sym = [m](const char* name) { return dlsym(m, name); };
    lib.module = m;
#endif
    void* i = sym("KavoMPEGAudioDecode2Init");
    void* d = sym("KavoMPEGAudioDecode2");
    void* e = sym("KavoMPEGAudioDecode2Exit");
    if (i == nullptr || d == nullptr || e == nullptr) {
        std::printf("an export is missing (Init %p, Decode %p, Exit %p)\n", i, d, e);
        return false;
    }
    lib.init = reinterpret_cast<init_fn>(i);
    lib.decode = reinterpret_cast<decode_fn>(d);
    lib.exit = reinterpret_cast<exit_fn>(e);
    return true;
}

struct result {
    int frames = 0;
    std::string stop = "end";
    double seconds_of_audio = 0;
    std::vector<std::uint8_t> pcm;
};

// Decodes a whole stream; pcm receives the output when keep_pcm is set.
result decode(const library& lib, const std::vector<std::uint8_t>& data, bool keep_pcm) {
    result out;
    auto state = std::make_unique<decoder_state>();
    frame_header header{};
    call_init(lib, state.get(), &header);
    std::vector<std::int16_t> frame(KAVOMAD2_MAX_FRAME_SAMPLES);
    decode_io io{};
    io.input = data.data();
    io.output = frame.data();
    const std::uint8_t* end = data.data() + data.size();
    for (;;) {
        io.input_bits = static_cast<std::int32_t>((end - io.input) * 8);
        call_decode(lib, &io, state.get(), &header);
        if (io.status != STATUS_OK) {
            if (io.status == STATUS_NEED_DATA) {
                out.stop = "need_data";
            } else if (io.status == STATUS_NO_SYNC) {
                out.stop = "no_sync";
            } else {
                char s[32];
                std::snprintf(s, sizeof s, "status_%#x", static_cast<unsigned>(io.status));
                out.stop = s;
            }
            break;
        }
        ++out.frames;
        const int channels = header.mode == 3 ? 1 : 2;
        static constexpr int kRates[4] = {44100, 48000, 32000, 0};
        const int rate = kRates[header.sampling_frequency & 3];
        if (rate != 0) out.seconds_of_audio += io.output_bytes / (2.0 * channels * rate);
        if (keep_pcm) {
            for (int k = 0; k < io.output_bytes / 2; ++k) {
                const auto v = static_cast<std::uint16_t>(frame[static_cast<std::size_t>(k)]);
                out.pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
                out.pcm.push_back(static_cast<std::uint8_t>(v >> 8));
            }
        }
        if (io.input >= end) break;
    }
    call_exit(lib, state.get());
    return out;
}

void unload(library& lib) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(lib.module));
#else
    dlclose(lib.module);
#endif
    lib = library{};
}

std::string pcm_hash(const result& r) { return kavomad2::test::sha256_hex(r.pcm.data(), r.pcm.size()); }

std::string stream_name(const std::string& path) {
    std::string base = path.substr(path.find_last_of("/\\") + 1);
    const auto dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

// The "NAME end ..." lines of an expected-pcm.txt.
std::vector<std::string> expected_end_lines(const char* path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find(" end ") != std::string::npos && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

int main(int argc, char** argv) {
    int repeat = 0;
    const char* expect = nullptr;
    int a = 1;
    for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
        if (std::strcmp(argv[a], "--repeat") == 0) {
            repeat = std::atoi(argv[a + 1]);
        } else if (std::strcmp(argv[a], "--expect") == 0) {
            expect = argv[a + 1];
        } else {
            break;
        }
    }
    if (argc - a < 2) {
        std::fprintf(stderr, "usage: %s [--repeat N] [--expect FILE] OUTDIR STREAM.bit...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> expected;
    if (expect != nullptr) {
        expected = expected_end_lines(expect);
        if (expected.empty()) {
            std::printf("no expected lines in %s\n", expect);
            return 1;
        }
    }
    int mismatches = 0;
    const std::string outdir = argv[a++];
    if (!checks_work()) return 1;
    library lib;
    if (!load(lib)) return 1;

    const char* level = std::getenv("KAVOMAD2_SIMD");
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams;
    for (; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        if (!in) {
            std::printf("cannot read %s\n", argv[a]);
            return 1;
        }
        streams.emplace_back(stream_name(argv[a]), std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in),
                                                                             std::istreambuf_iterator<char>()});
    }

    // Two threads decode every stream at once, each with its own state, before
    // anything else has used the library (so they also meet its first use).
    std::vector<std::string> thread_hashes[2];
    {
        std::thread workers[2];
        for (int t = 0; t < 2; ++t) {
            workers[t] = std::thread([&, t] {
                for (const auto& st : streams) thread_hashes[t].push_back(pcm_hash(decode(lib, st.second, true)));
            });
        }
        for (auto& w : workers) w.join();
    }

    double total_time = 0;
    double total_audio = 0;
    std::string first_hash;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string& name = streams[i].first;
        const std::vector<std::uint8_t>& data = streams[i].second;
        const result r = decode(lib, data, true);
        std::ofstream(outdir + "/" + name + ".pcm", std::ios::binary)
            .write(reinterpret_cast<const char*>(r.pcm.data()), static_cast<std::streamsize>(r.pcm.size()));
        const std::string hash = pcm_hash(r);
        if (i == 0) first_hash = hash;
        char line[256];
        std::snprintf(line, sizeof line, "%s end frames=%d stop=%s pcm_bytes=%zu sha256=%s", name.c_str(), r.frames,
                      r.stop.c_str(), r.pcm.size(), hash.c_str());
        std::printf("%s\n", line);
        for (const auto& th : thread_hashes) {
            if (th[i] != hash) {
                std::printf("MISMATCH: %s decoded on two threads at once differs\n", name.c_str());
                ++mismatches;
            }
        }
        if (expect != nullptr) {
            bool found = false;
            for (const auto& e : expected) found = found || e == line;
            if (!found) {
                std::printf("MISMATCH: %s differs from %s\n", name.c_str(), expect);
                ++mismatches;
            }
        }
        if (repeat > 0) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < repeat; ++k) decode(lib, data, false);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            total_time += t;
            total_audio += r.seconds_of_audio * repeat;
            std::printf("  time %s level=%s: %.3f ms per pass, %.0fx real time\n", name.c_str(),
                        level ? level : "default", 1e3 * t / repeat, r.seconds_of_audio * repeat / t);
        }
        std::fflush(stdout);
    }
    // Unloaded and loaded again, the library decodes as before.
    unload(lib);
    if (!load(lib)) return 1;
    if (!streams.empty() && pcm_hash(decode(lib, streams[0].second, true)) != first_hash) {
        std::printf("MISMATCH: %s differs after the library was unloaded and loaded again\n", streams[0].first.c_str());
        ++mismatches;
    }
    unload(lib);

    if (repeat > 0 && total_time > 0) {
        std::printf("total level=%s: %.3f s for %.1f s of audio, %.0fx real time\n", level ? level : "default",
                    total_time, total_audio, total_audio / total_time);
    }
    if (g_faults != 0) std::printf("%d calling-convention or FPU-state faults\n", g_faults.load());
    if (mismatches != 0) std::printf("%d mismatches\n", mismatches);
    return g_faults == 0 && mismatches == 0 ? 0 : 1;
}
