// A seekable file read in pieces for the seeking decoder and the tag search
// (kavomad2x_file_*): 64-bit offsets, no stdio buffer of its own (the callers
// read many kilobytes at a time), the errno of the last failed read kept.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "kavomad2x.h"

namespace {

// The state behind a kavomad2x_file handle, which owns f until close. The size is taken once at
// open and bounds every read; at lets consecutive reads go without a seek.
struct file {
    std::FILE* f;
    std::uint64_t size;
    std::uint64_t at;  // the file position (~0: unknown)
    int error;
};

bool seek(std::FILE* f, std::uint64_t at, int whence) noexcept {
#if defined(_WIN32)
    return _fseeki64(f, static_cast<long long>(at), whence) == 0;
#else
    return fseeko(f, static_cast<off_t>(at), whence) == 0;
#endif
}

// A failure gives 0, so the file then counts as empty and each read returns 0.
std::uint64_t tell(std::FILE* f) noexcept {
#if defined(_WIN32)
    const long long t = _ftelli64(f);
#else
    const off_t t = ftello(f);
#endif
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

}  // namespace

extern "C" {

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_file_open(const char* path, kavomad2x_file** handle, int32_t* error) {
    if (error != nullptr) *error = 0;
    if (handle == nullptr) return KAVOMAD2X_BAD_ARGUMENT;
    *handle = nullptr;
    if (path == nullptr) return KAVOMAD2X_BAD_ARGUMENT;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        if (error != nullptr) *error = errno;
        return KAVOMAD2X_IO_ERROR;
    }
    // Must come before any other operation on the stream.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // Finds the size and also turns away what cannot seek, such as a pipe.
    if (!seek(f, 0, SEEK_END)) {
        // Saved before fclose, which may change errno.
        if (error != nullptr) *error = errno;
        std::fclose(f);
        return KAVOMAD2X_IO_ERROR;
    }
    void* block = std::malloc(sizeof(file));
    if (block == nullptr) {
        std::fclose(f);
        return KAVOMAD2X_NO_MEMORY;
    }
    // The position is still at the end, so it serves as both size and at.
    const std::uint64_t size = tell(f);
    *handle = reinterpret_cast<kavomad2x_file*>(new (block) file{f, size, size, 0});
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_file_close(kavomad2x_file* handle) {
    if (handle == nullptr) return;
    file* x = reinterpret_cast<file*>(handle);
    std::fclose(x->f);
    std::free(x);
}

KAVOMAD2X_API uint64_t KAVOMAD2X_CALL kavomad2x_file_size(const kavomad2x_file* handle) {
    return handle == nullptr ? 0 : reinterpret_cast<const file*>(handle)->size;
}

// A later successful read does not clear this value.
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_file_error(const kavomad2x_file* handle) {
    return handle == nullptr ? 0 : reinterpret_cast<const file*>(handle)->error;
}

KAVOMAD2X_API size_t KAVOMAD2X_CALL kavomad2x_file_read(void* handle, uint64_t offset, uint8_t* out, size_t size) {
    file* x = static_cast<file*>(handle);
    if (x == nullptr || out == nullptr || offset >= x->size) return 0;
    // After 4096 bytes from offset 0, a read at 4096 needs no seek. The unknown mark ~0 never
    // matches, as offset is below size.
    if (offset != x->at && !seek(x->f, offset, SEEK_SET)) {
        x->error = errno != 0 ? errno : EIO;
        return 0;
    }
    const std::size_t n = std::fread(out, 1, size, x->f);
    x->at = offset + n;
    // A short count alone is just the end of the file; only ferror makes it a failure. Bytes read
    // before the failure are still returned.
    if (n < size && std::ferror(x->f)) {
        x->error = errno != 0 ? errno : EIO;
        // Otherwise the old error would make a later short read look failed.
        std::clearerr(x->f);
        x->at = ~std::uint64_t{0};  // position unknown
    }
    return n;
}

}  // extern "C"
