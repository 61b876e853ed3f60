// The output of kavomad2 decode: PCM (s16, s24, s32 or f32, little-endian)
// as a WAV file or raw, written
// under a temporary name beside the target and renamed when complete.
//
//   - A regular file (through a symbolic link, the file it names; a dangling
//     link is replaced itself) is written as .NAME.partXXXXXX (or
//     .kavomad2.partXXXXXX where that name would be too long) and renamed
//     over NAME by commit(); a sink destroyed before commit() removes it, and
//     so does remove_temporary_outputs() on a signal.  An existing file the
//     user could not open for writing is not replaced; a replaced file keeps
//     its mode.
//   - A device or a FIFO (/dev/null, a named pipe) is written in place.
//   - "-" is standard output.
// A WAV header goes first: with the final sizes rewritten by commit() when
// the output can be seeked, with sizes that read as "until the end" when it
// cannot (a pipe).  Data beyond what RIFF/WAVE can describe (riff_max_data)
// makes commit() turn a seekable file into RF64: the data moves up by the
// 'ds64' chunk (36 bytes) and the RF64 header goes before it.  A seekable
// output that cannot be read back (standard output redirected to a file
// opened write-only) gets the "until the end" sizes instead, with a note().
#pragma once

#include <cstdint>
#include <span>
#include <memory>
#include <optional>
#include <string>

#include "wav_header.hpp"

namespace kavomad2::cli {

class pcm_sink {
public:
    // max_data: the largest data chunk written as RIFF/WAVE (the format's
    // riff_max_data_of; smaller in tests, to reach the RF64 path with little data).
    explicit pcm_sink(std::optional<std::uint64_t> max_data = std::nullopt) noexcept : max_data_(max_data) {}
    pcm_sink(const pcm_sink&) = delete;
    pcm_sink& operator=(const pcm_sink&) = delete;
    ~pcm_sink();

    // Opens `path` and writes the WAV header (unless raw); on failure returns
    // false with a one-line reason in `error`.
    bool open(const std::string& path, bool raw, pcm_format format, std::string& error);

    // Appends interleaved samples of the format opened as little-endian
    // values: int16 for s16, int32 for s24 (the value, within 24 bits, in 3
    // bytes) and s32, float for f32.
    bool write(std::span<const std::int16_t> pcm, std::string& error);
    bool write(std::span<const std::int32_t> pcm, std::string& error);
    bool write(std::span<const float> pcm, std::string& error);

    // Completes the output: the header's sizes, then the rename.
    bool commit(std::string& error);

    // Writes at offsets, for outputs decoded in parts on several threads:
    // whether the output allows it (a file written under a temporary name),
    // then write_at for each part (samples at `data_offset` bytes into the
    // data; callable from several threads at once) and set_data_bytes with
    // the data's size before commit().  Not with write().
    bool positional() const noexcept;
    // Maps the data's first `bytes` (an estimate) for write_at, which then
    // copies into the map where it can (the page cache fills on every
    // thread at once, where writes take the file's lock one at a time) and
    // writes beyond it.  Nothing changes when the map cannot be made.
    void map_data(std::uint64_t bytes) noexcept;
    // (samples as write() takes them, in the format opened)
    bool write_at(std::uint64_t data_offset, std::span<const std::int16_t> pcm, std::string& error) const;
    bool write_at(std::uint64_t data_offset, std::span<const std::int32_t> pcm, std::string& error) const;
    bool write_at(std::uint64_t data_offset, std::span<const float> pcm, std::string& error) const;
    // (the file is cut there: a part written before may have reached further)
    bool set_data_bytes(std::uint64_t bytes, std::string& error);

    std::uint64_t data_bytes() const noexcept { return data_bytes_; }
    // Something the user should know about how the output was completed
    // (empty when there is nothing to say).
    const std::string& note() const noexcept { return note_; }

private:
    // The samples are gathered into writes of this many bytes (one system call
    // per frame would cost more than decoding it).
    static constexpr std::size_t buffer_bytes = 1 << 18;
    template <class Sample>
    bool put(std::span<const Sample> pcm, std::string& error);
    template <class Sample>
    bool put_at(std::uint64_t data_offset, std::span<const Sample> pcm, std::string& error) const;
    bool buffered(const std::uint8_t* p, std::size_t n, std::string& error);
    bool flush(std::string& error);
    bool write_all(const std::uint8_t* p, std::size_t n, std::string& error);
    bool finish_header(std::string& error);
    bool move_data_to_rf64(bool& readable, std::string& error);
    std::string name() const;

    std::optional<std::uint64_t> max_data_;
    int fd_ = -1;
    bool raw_ = false;
    bool seekable_ = false;
    bool in_place_ = false;
    bool owns_fd_ = false;  // not for standard output
    pcm_format format_;
    std::uint64_t data_bytes_ = 0;
    std::string final_;
    std::string temp_;
    int temp_slot_ = -1;  // in the table remove_temporary_outputs() reads
    std::string note_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // buffer_bytes, from open()
    std::uint8_t* map_ = nullptr;             // map_data: the file from offset 0
    std::size_t map_bytes_ = 0;
    void unmap() noexcept;
    std::size_t pending_ = 0;  // bytes in buffer_ not yet written
};

// Removes every temporary output being written: async-signal-safe (unlink
// only), for the handler of the signals that end the program.
void remove_temporary_outputs() noexcept;

// A name as messages show it: as it is when it holds only printable
// characters, otherwise in double quotes with C escapes (\n, \t, \", \\,
// \xHH), so that every message stays one line.
std::string quoted_name(const std::string& name);

}  // namespace kavomad2::cli
