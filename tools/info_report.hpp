// What kavomad2 info says about one input: the facts gathered from its
// frames, tags and container, and their forms (the paragraph, the frame
// table, JSON), written into a buffer that goes to the terminal as it fills
// (one input at a time) or when the input is done (several in parallel,
// printed in their order).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavomad2.hpp"
#include "options.hpp"
#include "tags.hpp"

namespace kavomad2::cli {

// Text for standard output and messages for standard error, in the order
// they were made.
class info_output {
public:
    explicit info_output(bool direct) noexcept : direct_(direct) {}
    void out(std::string_view text);
    void err(std::string_view line);  // one message line (with its newline)
    // Writes what is held (to the terminal as it is made when direct).
    void flush();

private:
    bool direct_;
    std::vector<std::pair<bool, std::string>> pieces_;  // (to standard error, text)
};

// The frames' facts, from the frames handed out.
struct frame_facts {
    std::uint64_t frames = 0, samples = 0, bytes = 0, crc_protected = 0, free_format = 0;
    double seconds = 0;
    std::int32_t first_rate = 0, first_channels = 0, first_mode = -1;
    std::vector<std::int32_t> rates;
    bool mpeg1 = false, mpeg2 = false, layer1 = false, layer2 = false, modes_differ = false;
    unsigned modes = 0;                       // bit per mode met
    std::int32_t kbps_min = 0, kbps_max = 0;  // 0: no frame with a bitrate
    void add(const StreamFrame& f);
};

struct container_facts {
    bool present = false;
    std::string what, format;
    struct stream {
        int index = 0;
        std::string type, codec;
        int layer = 0;
    };
    std::vector<stream> streams;
    int chosen = -1;
};

struct file_report {
    std::string name;                // as given
    std::string shown;               // as messages show it
    bool ok = false;                 // decodable frames found
    std::string error;               // the first message that was not a warning
    std::vector<std::string> kinds;  // "ID3v2", "APEv2", "ID3v1", "RIFF/WAVE", "container"
    tags::fields tags;
    container_facts container;
    frame_facts facts;
    StreamStats stats;
    bool duration_only = false;
    std::uint64_t audio_offset = 0, audio_length = 0;
    bool audio_length_known = true;
};

// The per-frame forms: the table's head and one line, or a JSON object.
std::string frame_table_head();
std::string frame_line(const StreamFrame& f, std::uint64_t base);
std::string frame_json(const StreamFrame& f, std::uint64_t base);

// The paragraph (and with verbosity > 1 every counter), and the fields of
// the JSON object ("name": ..., without braces; the frame list is written
// before them, as the frames come).
std::string report_text(const file_report& r, int verbosity);
std::string report_json_fields(const file_report& r);

// A JSON string.
std::string json_string(std::string_view s);

}  // namespace kavomad2::cli
