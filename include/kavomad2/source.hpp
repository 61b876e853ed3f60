// kavomad2/source.hpp: random-access byte sources for the seeking decoder.
//
// A ByteSource answers "these bytes at this offset" and knows its size: a
// file (FileSource, any size, read in pieces), bytes in memory (MemorySource),
// or whatever a host wraps (a callback, a network cache) by deriving from it.
// The C face reads a source through read_callback (kavomad2x_read_fn).
#ifndef KAVOMAD2_SOURCE_HPP
#define KAVOMAD2_SOURCE_HPP

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "kavomad2x.h"

namespace kavomad2 {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Size in bytes.
    virtual std::uint64_t size() const noexcept = 0;
    // Reads up to out.size() bytes at `offset`; returns the count, which is
    // smaller only at the end of the source or on a read error (failed()).
    virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) noexcept = 0;
    // Whether a read has failed (the errno of the failure in error_number()).
    bool failed() const noexcept { return error_ != 0; }
    int error_number() const noexcept { return error_; }

    // Exactly out.size() bytes at offset, or false.
    bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) noexcept {
        return read_at(offset, out) == out.size();
    }
    // read_at for the C face: user is the ByteSource.
    static std::size_t KAVOMAD2X_CALL read_callback(void* user, std::uint64_t offset, std::uint8_t* out,
                                                    std::size_t size) noexcept {
        return static_cast<ByteSource*>(user)->read_at(offset, {out, size});
    }

protected:
    int error_ = 0;
};

// Bytes held by the caller.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
    std::uint64_t size() const noexcept override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) noexcept override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t at = static_cast<std::size_t>(offset);
        const std::size_t n = std::min(out.size(), bytes_.size() - at);
        if (n != 0) std::memcpy(out.data(), bytes_.data() + at, n);
        return n;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// A seekable file opened by name (any size: 64-bit offsets), read without a
// stdio buffer of its own (the callers read in pieces of many kilobytes).
class FileSource final : public ByteSource {
public:
    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override { close(); }

    // Opens `path` for reading; false with errno set when it cannot be opened
    // or is not seekable.
    bool open(const char* path) noexcept {
        close();
        error_ = 0;
        file_ = std::fopen(path, "rb");
        if (file_ == nullptr) return false;
        std::setvbuf(file_, nullptr, _IONBF, 0);
        if (!seek(0, SEEK_END)) {
            const int e = errno;
            close();
            errno = e;
            return false;
        }
        size_ = tell();
        at_ = size_;
        return true;
    }
    void close() noexcept {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        size_ = at_ = 0;
    }
    bool is_open() const noexcept { return file_ != nullptr; }

    std::uint64_t size() const noexcept override { return size_; }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) noexcept override {
        if (file_ == nullptr || offset >= size_) return 0;
        if (offset != at_ && !seek(offset, SEEK_SET)) {
            error_ = errno != 0 ? errno : EIO;
            return 0;
        }
        const std::size_t n = std::fread(out.data(), 1, out.size(), file_);
        at_ = offset + n;
        if (n < out.size() && std::ferror(file_)) {
            error_ = errno != 0 ? errno : EIO;
            std::clearerr(file_);
            at_ = ~std::uint64_t{0};  // position unknown
        }
        return n;
    }

private:
    bool seek(std::uint64_t at, int whence) noexcept {
#if defined(_WIN32)
        return _fseeki64(file_, static_cast<long long>(at), whence) == 0;
#else
        return fseeko(file_, static_cast<off_t>(at), whence) == 0;
#endif
    }
    std::uint64_t tell() noexcept {
#if defined(_WIN32)
        const long long t = _ftelli64(file_);
#else
        const off_t t = ftello(file_);
#endif
        return t < 0 ? 0 : static_cast<std::uint64_t>(t);
    }

    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t at_ = 0;  // file position
};

}  // namespace kavomad2

#endif  // KAVOMAD2_SOURCE_HPP
