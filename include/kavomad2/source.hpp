// kavomad2/source.hpp: random-access byte sources for the seeking decoder.
//
// A ByteSource answers "these bytes at this offset" and knows its size: a file
// (FileSource), memory (MemorySource), or what a host wraps by deriving from
// it; the C face reads it through read_callback (a kavomad2x_read_fn).
#ifndef KAVOMAD2_SOURCE_HPP
#define KAVOMAD2_SOURCE_HPP

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "kavomad2x.h"

namespace kavomad2 {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Size in bytes.
    virtual std::uint64_t size() const noexcept = 0;
    // Up to out.size() bytes at `offset`: the count, smaller only at the end
    // of the source or on a read error (failed()).
    virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) noexcept = 0;
    // Whether a read has failed (its errno in error_number()).
    bool failed() const noexcept { return error_ != 0; }
    int error_number() const noexcept { return error_; }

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

// A seekable file opened by name, of any size (kavomad2x_file_* of kavomad2x.h).
class FileSource final : public ByteSource {
public:
    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override { close(); }

    // Opens `path`; false with errno set when it cannot be opened or seeked.
    bool open(const char* path) noexcept {
        close();
        error_ = 0;
        std::int32_t e = 0;
        const std::int32_t status = kavomad2x_file_open(path, &f_, &e);
        if (status != KAVOMAD2X_OK) errno = status == KAVOMAD2X_NO_MEMORY ? ENOMEM : e;
        return status == KAVOMAD2X_OK;
    }
    void close() noexcept {
        kavomad2x_file_close(f_);
        f_ = nullptr;
    }
    bool is_open() const noexcept { return f_ != nullptr; }

    std::uint64_t size() const noexcept override { return kavomad2x_file_size(f_); }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) noexcept override {
        const std::size_t n = kavomad2x_file_read(f_, offset, out.data(), out.size());
        if (const std::int32_t e = kavomad2x_file_error(f_)) error_ = e;
        return n;
    }

private:
    kavomad2x_file* f_ = nullptr;
};

}  // namespace kavomad2

#endif  // KAVOMAD2_SOURCE_HPP
