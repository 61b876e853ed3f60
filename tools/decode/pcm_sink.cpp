#include "pcm_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>  // _setmode, _lseeki64
#else
#include <pthread.h>  // pthread_sigmask
#include <signal.h>
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

namespace kavomad2::cli {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)
mode_t current_umask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}
#endif

bool seek_to(int fd, std::uint64_t at) {
#if defined(_WIN32)
    return _lseeki64(fd, static_cast<__int64>(at), SEEK_SET) == static_cast<__int64>(at);
#else
    return ::lseek(fd, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at);
#endif
}

// Reads exactly n bytes at the file position.
bool read_all(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const auto r = ::read(fd, p, static_cast<unsigned>(n));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The temporary outputs being written, for the signal handler: fixed slots
// of names, so that the handler only reads memory and calls unlink().
constexpr std::size_t temp_slots = 260;  // -j 256 and a few more
constexpr std::size_t temp_name_max = 4096;
struct temp_slot {
    std::atomic<bool> used{false};
    std::atomic<bool> ready{false};
    char name[temp_name_max];
};
temp_slot g_temps[temp_slots];  // (the one process-wide table: signals know no objects)

int register_temp(const std::string& name) {
    if (name.size() >= temp_name_max) return -1;
    for (std::size_t i = 0; i < temp_slots; ++i) {
        bool expected = false;
        if (!g_temps[i].used.compare_exchange_strong(expected, true)) continue;
        std::memcpy(g_temps[i].name, name.c_str(), name.size() + 1);
        g_temps[i].ready.store(true);
        return static_cast<int>(i);
    }
    return -1;
}

void unregister_temp(int slot) {
    if (slot < 0) return;
    g_temps[slot].ready.store(false);
    g_temps[slot].used.store(false);
}

// The temporary name beside `target`: .NAME.partXXXXXX, or, when that would
// exceed the 255-byte name limit, .kavomad2.partXXXXXX.
std::string temp_name_for(const fs::path& target) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string leaf = ".";
    leaf += target.filename().string();
    leaf += ".partXXXXXX";
    if (leaf.size() > 255) leaf = ".kavomad2.partXXXXXX";
    return (dir / leaf).string();
}

// Creation of a temporary output against the signal handler: the handler
// (remove_temporary_outputs) first sets g_terminating, then waits until no
// thread is between creating a file and registering it, then removes the
// registered ones; a thread that would start creating after that sees
// g_terminating and creates nothing.  The creating thread has the signals
// blocked meanwhile, so the handler never waits on its own thread.
std::atomic<int> g_creating{0};
std::atomic<bool> g_terminating{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

int create_registered_temp(std::string& name, int& slot) {
#if !defined(_WIN32)
    sigset_t termination, previous;
    sigfillset(&termination);  // every signal the cleanup handles
    ::pthread_sigmask(SIG_BLOCK, &termination, &previous);
#endif
    ++g_creating;
    int fd = -1;
    if (g_terminating.load()) {
        errno = EINTR;
    } else {
        fd = ::mkstemp(name.data());
        if (fd >= 0) slot = register_temp(name);
    }
    const int e = errno;
    --g_creating;
#if !defined(_WIN32)
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    errno = e;
    return fd;
}

}  // namespace

std::string quoted_name(const std::string& name) {
    bool plain = !name.empty();
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') plain = false;
    }
    if (plain) return name;
    std::string q = "\"";
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': q += "\\n"; break;
            case '\t': q += "\\t"; break;
            case '\r': q += "\\r"; break;
            case '"': q += "\\\""; break;
            case '\\': q += "\\\\"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", u);
                    q += hex;
                } else {
                    q += c;
                }
        }
    }
    q += '"';
    return q;
}

void remove_temporary_outputs() noexcept {
    g_terminating.store(true);
    while (g_creating.load() != 0) {
        // another thread is creating a file: it registers it in a moment
    }
    for (temp_slot& t : g_temps) {
        if (t.ready.load()) ::unlink(t.name);
    }
}

namespace {

// The file a name stands for: itself, or what its chain of symbolic links
// ends at (relative links taken from the folder of the link), whether or not
// that file exists.  False with a reason for a loop.
bool link_target(const std::string& path, std::string& target, std::string& error) {
    fs::path p(path);
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(p, ec)) break;
        if (hops == 40) {
            error = "cannot create " + quoted_name(path) + ": " + std::strerror(ELOOP);
            return false;
        }
        const fs::path next = fs::read_symlink(p, ec);
        if (ec) break;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    target = p.string();
    return true;
}

}  // namespace

bool pcm_sink::open(const std::string& path, bool raw, pcm_format format, std::string& error) {
    raw_ = raw;
    format_ = format;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
#if defined(_WIN32)
        _setmode(fd_, _O_BINARY);  // no newline translation in PCM
#endif
    } else if (struct stat existing{}; ::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // a device or a pipe (/dev/null, a FIFO): written in place, never replaced
#if defined(_WIN32)
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_BINARY);
#else
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC);
#endif
        if (fd_ < 0) {
            error = "cannot open " + quoted_name(path) + ": " + std::strerror(errno);
            return false;
        }
        in_place_ = true;
        owns_fd_ = true;
        final_ = path;
    } else {
        // a regular file (through symbolic links, the file they name, also
        // when it does not exist yet, as a shell's redirection writes it) is
        // written under a temporary name beside it and renamed when complete
        if (!link_target(path, final_, error)) return false;
#if !defined(_WIN32)
        struct stat replaced {};
        const bool exists = ::stat(final_.c_str(), &replaced) == 0;
        // replacing a file that could not be opened for writing would change
        // what its permissions protect: refuse, as opening it would
        if (exists && ::access(final_.c_str(), W_OK) != 0) {
            error = "cannot write " + quoted_name(final_) + ": " + std::strerror(errno);
            return false;
        }
#endif
        temp_ = temp_name_for(fs::path(final_));
        // created and registered for removal as one step against the signal
        // handler (see create_registered_temp)
        fd_ = create_registered_temp(temp_, temp_slot_);
        const int create_error = errno;
        if (fd_ < 0) {
            error = "cannot create " + quoted_name(path) + ": " + std::strerror(create_error);
            temp_.clear();
            return false;
        }
        owns_fd_ = true;
#if !defined(_WIN32)
        // a replaced file keeps its mode (and its owner and group, where allowed)
        if (exists) {
            ::fchmod(fd_, replaced.st_mode & 0777);
            if (::fchown(fd_, replaced.st_uid, replaced.st_gid) != 0) {
                // not the owner: the new file is the user's own
            }
        } else {
            ::fchmod(fd_, 0644 & ~current_umask());
        }
#endif
    }
    struct stat st {};
    seekable_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd_, 0, SEEK_CUR) == 0;
#if !defined(_WIN32)
    // appended output (>> FILE): a rewrite at offset 0 would land at the end
    const int fl = ::fcntl(fd_, F_GETFL);
    if (fl != -1 && (fl & O_APPEND) != 0) seekable_ = false;
#endif
    if (raw_) return true;
    // the final sizes follow in commit(); until then (and for good, when the
    // output cannot be seeked) the sizes read as "until the end"
    const wav_header h = make_wav_header(format_, std::nullopt);
    return write_all(h.bytes.data(), h.size, error);
}

namespace {

// Little-endian bytes of samples, in a block for the sink's buffer.
inline void put_le(std::uint8_t* p, std::uint32_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t bits_of(std::int16_t v) { return static_cast<std::uint16_t>(v); }
inline std::uint32_t bits_of(std::int32_t v) { return static_cast<std::uint32_t>(v); }
inline std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace

template <class Sample>
bool pcm_sink::put(std::span<const Sample> pcm, std::string& error) {
    const unsigned bytes = sample_bytes(format_.sample);
    data_bytes_ += bytes * static_cast<std::uint64_t>(pcm.size());
    if constexpr (std::endian::native == std::endian::little) {
        if (bytes == sizeof(Sample)) {
            return buffered(reinterpret_cast<const std::uint8_t*>(pcm.data()), bytes * pcm.size(), error);
        }
    }
    std::uint8_t block[4 * 2 * 1152];
    std::size_t at = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        put_le(block + at, bits_of(pcm[i]), bytes);  // (s24: the low three bytes of the 32-bit value)
        at += bytes;
        if (at + 4 > sizeof block || i + 1 == pcm.size()) {
            if (!buffered(block, at, error)) return false;
            at = 0;
        }
    }
    return true;
}

bool pcm_sink::write(std::span<const std::int16_t> pcm, std::string& error) { return put(pcm, error); }
bool pcm_sink::write(std::span<const std::int32_t> pcm, std::string& error) { return put(pcm, error); }
bool pcm_sink::write(std::span<const float> pcm, std::string& error) { return put(pcm, error); }

bool pcm_sink::commit(std::string& error) {
    unmap();
    if (!flush(error)) return false;
    if (!raw_ && seekable_ && !finish_header(error)) {
        if (error.empty()) error = "cannot rewrite the WAV header: " + std::string(std::strerror(errno));
        return false;
    }
    if (in_place_) {
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            error = "cannot write " + name() + ": " + std::string(std::strerror(errno));
            return false;
        }
        return true;
    }
    if (!owns_fd_) return true;  // standard output
    if (::close(fd_) != 0) {
        fd_ = -1;
        error = "cannot write " + name() + ": " + std::strerror(errno);
        return false;
    }
    fd_ = -1;
#if defined(_WIN32)
    // std::rename does not replace an existing file on Windows; this one does
    std::error_code ec;
    fs::rename(temp_, final_, ec);
    if (ec) {
        error = "cannot rename to " + name() + ": " + ec.message();
        return false;
    }
#else
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        error = "cannot rename to " + name() + ": " + std::strerror(errno);
        return false;
    }
#endif
    unregister_temp(temp_slot_);
    temp_slot_ = -1;
    temp_.clear();
    return true;
}

pcm_sink::~pcm_sink() {
    unmap();
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    unregister_temp(temp_slot_);
}

std::string pcm_sink::name() const { return final_.empty() ? std::string("standard output") : quoted_name(final_); }

bool pcm_sink::buffered(const std::uint8_t* p, std::size_t n, std::string& error) {
    if (!buffer_) buffer_.reset(new std::uint8_t[buffer_bytes]);
    if (pending_ + n > buffer_bytes && !flush(error)) return false;
    if (n >= buffer_bytes) return write_all(p, n, error);
    std::memcpy(buffer_.get() + pending_, p, n);
    pending_ += n;
    return true;
}

bool pcm_sink::flush(std::string& error) {
    const std::size_t n = pending_;
    pending_ = 0;
    return n == 0 || write_all(buffer_.get(), n, error);
}

bool pcm_sink::write_all(const std::uint8_t* p, std::size_t n, std::string& error) {
    while (n > 0) {
        const auto w = ::write(fd_, p, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
        if (w < 0) {
            if (errno == EINTR) continue;
            error = "cannot write " + name() + ": " + std::strerror(errno);
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool pcm_sink::positional() const noexcept {
#if defined(_WIN32)
    return false;  // (no positional writes there)
#else
    return seekable_ && !temp_.empty();
#endif
}

void pcm_sink::map_data(std::uint64_t bytes) noexcept {
#if !defined(_WIN32)
    if (!positional() || map_ != nullptr) return;
    const std::uint64_t size = (raw_ ? 0 : riff_header_size_of(format_.sample)) + bytes;
    if (size > (std::uint64_t{1} << 40) || size > std::numeric_limits<std::size_t>::max() || size == 0) return;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return;
    void* m = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) return;
    map_ = static_cast<std::uint8_t*>(m);
    map_bytes_ = static_cast<std::size_t>(size);
#else
    (void)bytes;
#endif
}

void pcm_sink::unmap() noexcept {
#if !defined(_WIN32)
    if (map_ != nullptr) ::munmap(map_, map_bytes_);
#endif
    map_ = nullptr;
    map_bytes_ = 0;
}

bool pcm_sink::write_at(std::uint64_t data_offset, std::span<const std::int16_t> pcm, std::string& error) const {
    return put_at(data_offset, pcm, error);
}
bool pcm_sink::write_at(std::uint64_t data_offset, std::span<const std::int32_t> pcm, std::string& error) const {
    return put_at(data_offset, pcm, error);
}
bool pcm_sink::write_at(std::uint64_t data_offset, std::span<const float> pcm, std::string& error) const {
    return put_at(data_offset, pcm, error);
}

template <class Sample>
bool pcm_sink::put_at(std::uint64_t data_offset, std::span<const Sample> pcm, std::string& error) const {
#if defined(_WIN32)
    (void)data_offset;
    (void)pcm;
    error = "cannot write " + name() + " in parts";
    return false;
#else
    std::uint64_t at = (raw_ ? 0 : riff_header_size_of(format_.sample)) + data_offset;
    auto put = [&](const std::uint8_t* p, std::size_t n) {
        if (at < map_bytes_) {
            const std::size_t m = std::min<std::size_t>(n, map_bytes_ - static_cast<std::size_t>(at));
            std::memcpy(map_ + at, p, m);
            p += m;
            n -= m;
            at += m;
        }
        while (n > 0) {
            const auto w = ::pwrite(fd_, p, std::min<std::size_t>(n, 1u << 30), static_cast<off_t>(at));
            if (w < 0) {
                if (errno == EINTR) continue;
                error = "cannot write " + name() + ": " + std::strerror(errno);
                return false;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
            at += static_cast<std::uint64_t>(w);
        }
        return true;
    };
    const unsigned width = sample_bytes(format_.sample);
    if constexpr (std::endian::native == std::endian::little) {
        if (width == sizeof(Sample)) return put(reinterpret_cast<const std::uint8_t*>(pcm.data()), width * pcm.size());
    }
    std::uint8_t bytes[4 * 2 * 1152 * 2];
    for (std::size_t i = 0; i < pcm.size();) {
        std::size_t at_byte = 0;
        for (; i < pcm.size() && at_byte + width <= sizeof bytes; ++i) {
            put_le(bytes + at_byte, bits_of(pcm[i]), width);  // (s24: the low three bytes of the 32-bit value)
            at_byte += width;
        }
        if (!put(bytes, at_byte)) return false;
    }
    return true;
#endif
}

bool pcm_sink::set_data_bytes(std::uint64_t bytes, std::string& error) {
    unmap();
    data_bytes_ = bytes;
#if !defined(_WIN32)
    const std::uint64_t size = (raw_ ? 0 : riff_header_size_of(format_.sample)) + bytes;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        error = "cannot write " + name() + ": " + std::strerror(errno);
        return false;
    }
#else
    (void)error;  // (the Windows build leaves the file as written)
#endif
    return true;
}

// The sizes of a seekable WAV output: a RIFF/WAVE header in place of the one
// written first, or RF64 when the data is too large for it; odd data (3-byte
// samples of a mono output) gets the pad byte that ends a chunk on an even
// offset.
bool pcm_sink::finish_header(std::string& error) {
    wav_header h = make_wav_header(format_, data_bytes_, max_data_);
    bool sized = true;
    if (h.rf64()) {
        bool readable = true;
        if (!move_data_to_rf64(readable, error)) return false;
        if (!readable) {
            h = make_wav_header(format_, std::nullopt);
            sized = false;
            note_ =
                "the WAV data exceeds 4 GiB and the output cannot be read back to make it RF64: its header "
                "gives no sizes (they read as \"until the end\")";
        }
    }
    const std::uint8_t pad = 0;
    if (sized && (data_bytes_ & 1) != 0 && !(seek_to(fd_, h.size + data_bytes_) && write_all(&pad, 1, error))) {
        return false;
    }
    return seek_to(fd_, 0) && write_all(h.bytes.data(), h.size, error);
}

// Moves the data from behind the RIFF/WAVE header to behind the RF64 one,
// last block first.  `readable` turns false, with nothing changed, when the
// output cannot be read.
bool pcm_sink::move_data_to_rf64(bool& readable, std::string& error) {
    std::uint8_t probe = 0;
    if (!seek_to(fd_, 0) || !read_all(fd_, &probe, 1)) {
        readable = false;
        return true;
    }
    constexpr std::uint64_t shift = ds64_shift;
    const std::uint64_t header = riff_header_size_of(format_.sample);
    std::vector<std::uint8_t> block(std::size_t{1} << 20);
    for (std::uint64_t end = data_bytes_; end > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end));
        const std::uint64_t from = header + end - n;
        if (!seek_to(fd_, from) || !read_all(fd_, block.data(), n)) {
            error = "cannot read back " + name() + " to make it RF64: " + std::strerror(errno);
            return false;
        }
        if (!seek_to(fd_, from + shift) || !write_all(block.data(), n, error)) {
            if (error.empty()) error = "cannot write " + name() + ": " + std::strerror(errno);
            return false;
        }
        end -= n;
    }
    return true;
}

}  // namespace kavomad2::cli
